-- What every session script of the suite does before saving: the session leaves the sound card out.
-- Ardour 7.3 adds a port's 16-sample resampler latency only once the audio backend has reported that
-- port's link to the outside, and those reports arrive asynchronously while a session loads: with some
-- system: links reported and others not yet, the kick's delay for the Kick SC bus came out 16 samples
-- short now and then. The export reads the master's outputs directly, so it needs none of these links.
-- The shipped action script never does this: a user's links to the sound card are theirs.
function cut_system_links(s)
    local system = {}
    for _, kind in ipairs({ "audio", "midi" }) do
        local _, found = s:engine():get_backend_ports("", ARDOUR.DataType(kind), 0, C.StringVector())
        for n in found[4]:iter() do
            if n:find("^system:") then
                table.insert(system, n)
            end
        end
    end
    local function cut(io)
        for p = 0, io:n_ports():n_total() - 1 do
            local port = io:nth(p)
            for _, n in ipairs(system) do
                if port:connected_to(n) then
                    port:disconnect(n)
                end
            end
        end
    end
    for r in s:get_routes():iter() do
        cut(r:input())
    end
    cut(s:master_out():output())
end
