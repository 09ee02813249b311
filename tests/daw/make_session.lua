-- Builds the session a user would: a mono Kick track, a Bass track (mono or stereo) with Tarnel
-- inserted, the kick routed to Tarnel's sidechain. Run by ardour7-lua; the regions are added by the
-- driver afterwards (Ardour's Lua has no file import).
-- Arguments: session-folder session-name format(LV2|VST3) plugin-id bass-channels routing
local dir, name, format, pluginId, bassChannels, routing = arg[1], arg[2], arg[3], arg[4], tonumber(arg[5]), arg[6]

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

local kick = newTrack(1, "Kick")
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

if routing == "send" then
    -- The mixer's "New Sidechain Send": a send on the Kick track whose outputs feed the sidechain.
    local send = ARDOUR.LuaAPI.new_send(s, kick, kick:amp())
    if send:isnil() then
        fail("could not add a send")
    end
    feedSidechain(send:to_send():output())
elseif routing == "aux-bus" then
    local list = s:new_audio_route(1, 2, nil, 1, "Kick SC", ARDOUR.PresentationInfo.Flag.AudioBus,
        ARDOUR.PresentationInfo.max_order)
    local bus
    for b in list:iter() do bus = b end
    bus:output():disconnect_all(nil)
    kick:add_aux_send(bus, kick:amp())
    feedSidechain(bus:output())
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
