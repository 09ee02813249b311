-- Builds the session a user would: a Kick track (mono audio, or MIDI playing Ardour's own ACE
-- Reasonable Synth), a Bass track (mono or stereo) with Tarnel inserted, the kick routed to Tarnel's
-- sidechain. Run by ardour7-lua; the regions are added by the driver afterwards (Ardour's Lua has no
-- file import and cannot make a MIDI region).
-- Arguments: session-folder session-name format(LV2|VST3) plugin-id bass-channels routing
--            [kick-feed-plugin-id [kick-source(audio|midi)]]
local dir, name, format, pluginId, bassChannels, routing = arg[1], arg[2], arg[3], arg[4], tonumber(arg[5]), arg[6]
local feedId, kickSource = arg[7], arg[8] or "audio"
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

local kick = kickSource == "midi" and newMidiTrack("Kick") or newTrack(1, "Kick")
local bass = newTrack(bassChannels, "Bass")
-- The mixer's default for new tracks ("Strict I/O"): the plug-in gets as many channels as the track.
bass:set_strict_io(true)

local type = (format == "LV2") and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local plugin = ARDOUR.LuaAPI.new_plugin(s, pluginId, type, "")
if plugin:isnil() then
    fail("Tarnel (" .. format .. ") not found: " .. pluginId)
end
if not bass:add_processor_by_index(plugin, 0, nil, true) then
    fail("could not insert Tarnel on the Bass track")
end
local insert = plugin:to_insert()
-- Ardour adds the sidechain input by itself for a plug-in that declares one (LV2); otherwise this is
-- the pin dialog's "Add Sidechain Input".
if insert:sidechain_input():isnil() and not bass:add_sidechain(plugin) then
    fail("could not add a sidechain input")
end
local sidechain = insert:sidechain_input()
if sidechain:isnil() then
    fail("no sidechain input")
end
local scPorts = sidechain:n_ports():n_audio()

-- Connects every audio output of io to the sidechain's inputs, mono fanned out to both.
local function feedSidechain(io)
    local outs = io:n_ports():n_audio()
    for i = 0, scPorts - 1 do
        io:audio(i % outs):connect(sidechain:audio(i):name())
    end
end

-- Whether a bus's outputs reach the master's inputs; with cut, those links are also undone.
local function masterLinks(bus, cut)
    local masterIn = s:master_out():input()
    local found = false
    for o = 0, bus:output():n_ports():n_audio() - 1 do
        local port = bus:output():audio(o)
        for m = 0, masterIn:n_ports():n_audio() - 1 do
            if port:connected_to(masterIn:audio(m):name()) then
                found = true
                if cut then
                    port:disconnect(masterIn:audio(m):name())
                end
            end
        end
    end
    return found
end

-- A new bus "Kick SC" (one input; its output as the mixer makes it, two panned channels), its output
-- taken from the master and given to the sidechain alone.
local function newSidechainBus()
    local list = s:new_audio_route(1, 2, nil, 1, "Kick SC", ARDOUR.PresentationInfo.Flag.AudioBus,
        ARDOUR.PresentationInfo.max_order)
    local bus
    for b in list:iter() do bus = b end
    if not bus then
        fail("could not create the bus Kick SC")
    end
    bus:set_strict_io(true)
    bus:output():disconnect_all(nil)
    feedSidechain(bus:output())
    -- Ardour connects a new bus to the master from a thread of its own, now or a moment later: take
    -- the bus off the master as often as that can happen.
    for _ = 1, 10 do
        ARDOUR.LuaAPI.usleep(100000)
        masterLinks(bus, true)
    end
    return bus
end

-- The mixer's "New Aux Send" on the Kick track, pre-fader, raised from the -inf it starts at to 0 dB.
local function auxSendToBus(bus)
    if kick:add_aux_send(bus, kick:amp()) ~= 0 then
        fail("could not add an aux send to " .. bus:name())
    end
    local send = kick:nth_send(0)
    if send:isnil() then
        fail("the aux send is missing")
    end
    local gain = send:to_send():gain_control()
    gain:set_value(1.0, PBD.GroupControlDisposition.NoGroup)
    print("KICK_SEND_GAIN " .. tostring(gain:get_value()))
end

if routing == "kick-feed" then
    -- The README's steps: Tarnel Kick Feed on Kick SC reports Tarnel's latency, so Ardour reads the
    -- Kick track ahead by it for the bus and delays the Kick track's own path to the master to match.
    local bus = newSidechainBus()
    local feed = ARDOUR.LuaAPI.new_plugin(s, feedId or "", type, "")
    if feed:isnil() then
        fail("Tarnel Kick Feed (" .. format .. ") not found: " .. tostring(feedId))
    end
    if not bus:add_processor_by_index(feed, 0, nil, true) then
        fail("could not insert Tarnel Kick Feed on the bus")
    end
    auxSendToBus(bus)
    print("KICK_FEED_LATENCY " .. tostring(feed:signal_latency()))
    local toMaster = masterLinks(bus, false)
    local toSidechain = 0
    for o = 0, bus:output():n_ports():n_audio() - 1 do
        for i = 0, scPorts - 1 do
            if bus:output():audio(o):connected_to(sidechain:audio(i):name()) then
                toSidechain = toSidechain + 1
            end
        end
    end
    print("KICK_SC_TO_MASTER " .. tostring(toMaster))
    print("KICK_SC_TO_SIDECHAIN " .. tostring(toSidechain))
elseif routing == "send" then
    -- The mixer's "New Sidechain Send": a send on the Kick track whose outputs feed the sidechain.
    local send = ARDOUR.LuaAPI.new_send(s, kick, kick:amp())
    if send:isnil() then
        fail("could not add a send")
    end
    feedSidechain(send:to_send():output())
elseif routing == "aux-bus" then
    auxSendToBus(newSidechainBus())
elseif routing == "kick-delay" then
    local send = ARDOUR.LuaAPI.new_send(s, kick, kick:amp())
    feedSidechain(send:to_send():output())
    local delay = ARDOUR.LuaAPI.new_plugin(s, pluginId, type, "")
    kick:add_processor_by_index(delay, -1, nil, true)
    delay:deactivate()
elseif routing == "direct" then
    feedSidechain(kick:output())
elseif routing == "early-copy" then
    -- A second kick track whose region the driver places earlier by the plug-in's latency: its fader
    -- is down so the mix never hears it, and a pre-fader sidechain send feeds Tarnel.
    local copy = newTrack(1, "Kick SC")
    copy:gain_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    local send = ARDOUR.LuaAPI.new_send(s, copy, copy:amp())
    if send:isnil() then
        fail("could not add a send")
    end
    feedSidechain(send:to_send():output())
else
    fail("unknown routing " .. routing)
end

local latency = plugin:signal_latency()
print("TARNEL_LATENCY " .. tostring(latency))
print("TARNEL_SIDECHAIN_PORTS " .. tostring(scPorts))
s:save_state("")
close_session()
print("SESSION_OK")
