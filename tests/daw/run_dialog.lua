-- Runs the shipped action script's editor path on a saved session, with stand-ins for the editor's
-- globals: every track is selected, and the dialog prints its fields and answers with their defaults
-- (what a user who presses OK gets). Prints the dialog and the messages; saves nothing.
-- Arguments: session-folder session-name script
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(arg[1], arg[2])
if not s then
    print("FAIL: could not load the session")
    os.exit(1)
end
function ardour(_) end
local selection = { tracks = { routelist = function(_) return Session:get_tracks() end } }
Editor = { get_selection = function(_) return selection end }
LuaDialog = {
    MessageType = { Info = 0, Warning = 1, Question = 2, Error = 3 },
    ButtonType = { OK = 0, Close = 1, Cancel = 2, Yes_No = 3, OK_Cancel = 4 },
    Response = { OK = 0, Cancel = 1, Close = 2, Yes = 3, No = 4, None = -1 },
}
function LuaDialog.Message(title, text, _, _)
    return { run = function(_)
        print("MESSAGE [" .. title .. "] " .. text:gsub("\n", " | "))
        return LuaDialog.Response.Yes
    end }
end
function LuaDialog.Dialog(_, fields)
    return { run = function(_)
        local answer = {}
        for _, field in ipairs(fields) do
            if field.key then
                print("FIELD " .. field.type .. " " .. field.title .. " = " .. tostring(field.default))
                answer[field.key] = field.default
            end
        end
        return answer
    end }
end
dofile(arg[3])
factory(nil)()
close_session()
print("SESSION_OK")
