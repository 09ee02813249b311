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
-- The track is asked for a MIDI output only; the synth, inserted with strict I/O, adds its two audio
-- outputs. Asked for two audio outputs up front, Ardour 7.3 tears them down and registers them again
-- while inserting the synth, and the new "Kick/audio_out 1" often collides with the old one not yet
-- gone ("Failed to register port", then an abort: 15 of 30 runs on a loaded machine; none of 40 this way).
local function newMidiTrack(trackName)
    local synth = ARDOUR.LuaAPI.new_plugin_info(SYNTH_URI, ARDOUR.PluginType.LV2)
    if synth:isnil() then
        fail("ACE Reasonable Synth not found")
    end
    local list = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
        ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), true, synth, nil, nil, 1, trackName,
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    for t in list:iter() do
        if t:nth_plugin(0):isnil() then
            fail("the MIDI track has no instrument")
        end
        if t:output():n_ports():n_audio() ~= 2 then
            fail("the MIDI track has " .. t:output():n_ports():n_audio() .. " audio outputs, not the synth's 2")
        end
        return t
    end
    fail("could not create the MIDI track " .. trackName)
end

local tracks = { kickSource == "midi" and newMidiTrack("Kick") or newTrack(1, "Kick") }
for i = 5, #arg do
    table.insert(tracks, newTrack(bassChannels, arg[i]))
end
-- Ardour connects new tracks (inputs, then outputs to the master) from a thread of its own, a moment
-- later, seconds on a busy machine: the session is saved once every track reaches the master.
local function connected(t)
    for o = 0, t:output():n_ports():n_audio() - 1 do
        if not t:output():audio(o):connected() then
            return false
        end
    end
    return true
end
for _, t in ipairs(tracks) do
    local waited = 0
    while not connected(t) do
        if waited >= 30000 then
            fail("Ardour did not connect " .. t:name() .. " to the master in 30 s")
        end
        ARDOUR.LuaAPI.usleep(50000)
        waited = waited + 50
    end
end
cut_system_links(s)
s:save_state("")
close_session()
print("SESSION_OK")
