-- Creates the session a user starts from: a Kick track (mono audio, or MIDI playing Ardour's own ACE
-- Reasonable Synth) and one or more Bass tracks (mono or stereo), nothing else. Tarnel and its routing
-- come from the shipped action script (run_action.lua); the regions are added by the driver (Ardour's
-- Lua has no file import and cannot make a MIDI region).
-- Arguments: session-folder session-name kick-source(audio|midi) bass-channels bass-track-name...
local dir, name, kickSource, bassChannels = arg[1], arg[2], arg[3], tonumber(arg[4])
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "headless.lua")
local SYNTH_URI = "https://community.ardour.org/node/7596" -- ACE Reasonable Synth, shipped with Ardour

local function fail(message)
    print("FAIL: " .. message)
    os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, name, 48000)
if not s then
    fail("could not create the session")
end

local function newTrack(channels, trackName)
    local list = s:new_audio_track(channels, 2, nil, 1, trackName, ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true)
    for t in list:iter() do
        -- The mixer's default for new tracks ("Strict I/O"): a plug-in gets as many channels as the track.
        t:set_strict_io(true)
        return t
    end
    fail("could not create the track " .. trackName)
end

-- A MIDI track as the add-track dialog makes it with an instrument: MIDI in, the synth's stereo out.
local function newMidiTrack(trackName)
    local synth = ARDOUR.LuaAPI.new_plugin_info(SYNTH_URI, ARDOUR.PluginType.LV2)
    if synth:isnil() then
        fail("ACE Reasonable Synth not found")
    end
    local list = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
        ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, synth, nil, nil, 1, trackName,
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    for t in list:iter() do
        if t:nth_plugin(0):isnil() then
            fail("the MIDI track has no instrument")
        end
        return t
    end
    fail("could not create the MIDI track " .. trackName)
end

if kickSource == "midi" then
    newMidiTrack("Kick")
else
    newTrack(1, "Kick")
end
for i = 5, #arg do
    newTrack(bassChannels, arg[i])
end
cut_system_links(s)
s:save_state("")
close_session()
print("SESSION_OK")
