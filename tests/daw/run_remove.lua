-- Runs the shipped "Tarnel: Remove Kick Feed Routing" headless on a saved session and prints what is
-- left: sends to Kick SC, Kick SC's links and plug-ins, and the Tarnels on the Bass tracks.
-- Arguments: session-folder session-name script bass-track-name...
local dir, name, script = arg[1], arg[2], arg[3]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then
    print("FAIL: could not load the session")
    os.exit(1)
end
function ardour(_) end
dofile(script)
local ok = factory({ confirm = true })()
print("ACTION_OK " .. tostring(ok))
local sends = 0
for r in s:get_routes():iter() do
    local i = 0
    while not r:nth_send(i):isnil() do
        local send = r:nth_send(i):to_internalsend()
        if not send:isnil() and send:target_route():name() == "Kick SC" then
            sends = sends + 1
        end
        i = i + 1
    end
end
print("SENDS_LEFT " .. sends)
local bus = s:route_by_name("Kick SC")
print("BUS_PLUGINS_LEFT " .. (bus:isnil() and 0 or (bus:nth_plugin(0):isnil() and 0 or 1)))
local links = 0
for i = 4, #arg do
    local bass = s:route_by_name(arg[i])
    local tarnel = bass:nth_plugin(0)
    local sidechain = tarnel:to_insert():sidechain_input()
    for c = 0, sidechain:n_ports():n_audio() - 1 do
        if sidechain:audio(c):connected() then
            links = links + 1
        end
    end
    print("TARNEL_LEFT " .. arg[i] .. " " .. tostring(not tarnel:isnil()))
end
print("SIDECHAIN_LINKS_LEFT " .. links)
close_session()
print("SESSION_OK")
