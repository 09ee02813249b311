-- Runs the shipped action script headless on a saved session, as a user's Ardour would run it from the
-- editor once the dialog is answered: the same file, its factory called with the answers. Prints what
-- the driver checks, then saves the session. A refusal leaves the session file alone and saves the
-- state as it then is into the snapshot after-action, next to before-action saved just before the
-- script ran: two equal snapshots show that the script changed nothing before refusing.
-- Arguments: session-folder session-name script kick bass(comma-separated) format [lower-send|refusal]
-- (lower-send: the kick's send to Kick SC is first lowered to -6 dB, as a user might have done;
-- refusal: the snapshot before-action is saved first, for a run that is to refuse.)
local dir, name, script, kick, bass, format, lower = arg[1], arg[2], arg[3], arg[4], arg[5], arg[6], arg[7]
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "headless.lua")

AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then
    print("FAIL: could not load the session")
    os.exit(1)
end

-- The script's descriptor is read by Ardour's script manager; here it is only declared.
function ardour(_) end
dofile(script)
if lower == "lower-send" then
    local i = 0
    while not s:route_by_name(kick):nth_send(i):isnil() do
        local send = s:route_by_name(kick):nth_send(i):to_internalsend()
        if not send:isnil() and send:target_route():name() == "Kick SC" then
            send:gain_control():set_value(0.5, PBD.GroupControlDisposition.NoGroup)
        end
        i = i + 1
    end
end
if lower == "refusal" then
    s:save_state("before-action")
end
local ok, message = factory({ kick = kick, bass = bass, format = format })()
print("ACTION_OK " .. tostring(ok))

local function count(route, test)
    local n, i = 0, 0
    while not route:nth_processor(i):isnil() do
        if test(route:nth_processor(i)) then
            n = n + 1
        end
        i = i + 1
    end
    return n
end

local function isPlugin(proc, names)
    local insert = proc:to_insert()
    if insert:isnil() then
        return false
    end
    local info = insert:plugin(0):get_info()
    return names[info.unique_id] or names[info.name]
end
local TARNEL = { ["urn:tarnel:tarnel"] = true, ["Tarnel"] = true }
local FEED = { ["urn:tarnel:kick-feed"] = true, ["Tarnel Kick Feed"] = true }

if ok then
    local buses = 0
    local bus
    for r in s:get_routes():iter() do
        if r:name():find("^Kick SC") then
            buses = buses + 1
            bus = r
        end
    end
    print("KICK_SC_BUSES " .. buses)
    local kickTrack = s:route_by_name(kick)
    local sends, gain = 0, -1
    local i = 0
    while not kickTrack:nth_send(i):isnil() do
        local send = kickTrack:nth_send(i):to_internalsend()
        if not send:isnil() and send:target_route():name() == "Kick SC" then
            sends = sends + 1
            gain = send:gain_control():get_value()
        end
        i = i + 1
    end
    print("KICK_SENDS " .. sends)
    print("KICK_SEND_GAIN " .. tostring(gain))
    print("KICK_FEEDS " .. count(bus, function(p) return isPlugin(p, FEED) end))
    local feed = bus:nth_plugin(0)
    print("KICK_FEED_LATENCY " .. tostring(feed:signal_latency()))
    local masterIn = s:master_out():input()
    local toMaster = false
    for o = 0, bus:output():n_ports():n_audio() - 1 do
        for m = 0, masterIn:n_ports():n_audio() - 1 do
            toMaster = toMaster or bus:output():audio(o):connected_to(masterIn:audio(m):name())
        end
    end
    print("KICK_SC_TO_MASTER " .. tostring(toMaster))
    for b in string.gmatch(bass, "[^,]+") do
        local track = s:route_by_name(b)
        local tarnel
        local j = 0
        while not track:nth_plugin(j):isnil() do
            if isPlugin(track:nth_plugin(j), TARNEL) then
                tarnel = track:nth_plugin(j)
            end
            j = j + 1
        end
        local sidechain = tarnel:to_insert():sidechain_input()
        local links = 0
        for o = 0, bus:output():n_ports():n_audio() - 1 do
            for c = 0, sidechain:n_ports():n_audio() - 1 do
                if bus:output():audio(o):connected_to(sidechain:audio(c):name()) then
                    links = links + 1
                end
            end
        end
        print(string.format("BASS %s TARNELS %d LATENCY %d SIDECHAIN_PORTS %d LINKS %d", b,
            count(track, function(p) return isPlugin(p, TARNEL) end), tarnel:signal_latency(),
            sidechain:n_ports():n_audio(), links))
    end

    cut_system_links(s)
    s:save_state("")
else
    print("ACTION_ERROR " .. tostring(message))
    if lower == "refusal" then
        s:save_state("after-action")
    end
end
close_session()
print("SESSION_OK")
