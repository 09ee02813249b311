-- Opens a saved session, bypasses Tarnel on the Bass track the way a user does (the processor's
-- on/off switch: Ardour hands it to the plug-in's own bypass, so the latency stays), and saves it.
-- Arguments: session-folder session-name
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then
    print("FAIL: could not load the session")
    os.exit(1)
end
local bass = s:route_by_name("Bass")
local plugin = bass:nth_plugin(0)
if plugin:isnil() then
    print("FAIL: Tarnel is not on the Bass track")
    os.exit(1)
end
plugin:to_insert():enable(false)
print("TARNEL_ENABLED " .. tostring(plugin:to_insert():enabled()))
print("TARNEL_LATENCY " .. tostring(plugin:signal_latency()))
s:save_state("")
close_session()
print("SESSION_OK")
