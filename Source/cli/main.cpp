// tarnel-render: aligns a bass stem to a kick stem offline through the Tarnel plug-in's processor.
#include "cli/RenderApp.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted{false};

extern "C" void onSignal(int)
{
    interrupted.store(true);
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    tcli::RenderApp app(std::cout, std::cerr);
    app.setTerminal(isatty(STDERR_FILENO) != 0);
    app.setCancelFlag(&interrupted);
    return app.run(argc, argv);
}
