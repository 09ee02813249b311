-- Opens a saved session, bypasses Tarnel on the given Bass tracks the way a user does (the processor's
-- on/off switch: Ardour hands it to the plug-in's own bypass, so the latency stays), and saves it.
-- Arguments: session-folder session-name bass-track-name...
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then
    print("FAIL: could not load the session")
    os.exit(1)
end
for i = 3, #arg do
    local bass = s:route_by_name(arg[i])
    local tarnel
    local j = 0
    while not bass:nth_plugin(j):isnil() do
        local info = bass:nth_plugin(j):to_insert():plugin(0):get_info()
        if info.unique_id == "urn:tarnel:tarnel" or info.name == "Tarnel" then
            tarnel = bass:nth_plugin(j)
        end
        j = j + 1
    end
    if not tarnel then
        print("FAIL: Tarnel is not on " .. arg[i])
        os.exit(1)
    end
    tarnel:to_insert():enable(false)
    print("TARNEL_ENABLED " .. arg[i] .. " " .. tostring(tarnel:to_insert():enabled()))
end
s:save_state("")
close_session()
print("SESSION_OK")
