ardour {
	["type"]    = "EditorAction",
	name        = "Tarnel: Remove Kick Feed Routing",
	license     = "AGPL-3",
	author      = "Tarnel Audio",
	description = [[Removes the bus "Kick SC", the sends to it and the sidechain links it fed; Tarnel stays.]]
}

-- Undoes what "Tarnel: Align Bass to Kick" set up, after asking. The Tarnel plug-ins stay where they are,
-- with their settings; with nothing on their sidechain they detect no kicks and leave the bass alone.
-- Headless (factory { confirm = true } ()), the sends and links are removed and the bus is emptied and
-- left, since Ardour's session scripting cannot remove a bus; the return value says so.
function factory (params) return function ()
	local BUS = "Kick SC"
	local TITLE = "Tarnel: Remove Kick Feed Routing"
	local headless = type (params) == "table" and params.confirm == true

	local function say (text, kind)
		if headless then
			print ("Tarnel: " .. text)
		else
			LuaDialog.Message (TITLE, text, kind or LuaDialog.MessageType.Info, LuaDialog.ButtonType.Close):run ()
		end
	end

	local bus = Session:route_by_name (BUS)
	if bus:isnil () or not bus:to_track ():isnil () then
		say ("There is no bus \"" .. BUS .. "\" in this session: nothing to remove.")
		return false, "no bus"
	end

	-- Everything that is removed, listed before anything is.
	local sends = {}
	for route in Session:get_routes ():iter () do
		local i = 0
		while not route:nth_send (i):isnil () do
			local proc = route:nth_send (i)
			local send = proc:to_internalsend ()
			if not send:isnil () and send:target_route ():name () == BUS then
				table.insert (sends, { route = route, proc = proc })
			end
			i = i + 1
		end
	end
	local lines = { "the bus \"" .. BUS .. "\" with its Tarnel Kick Feed" }
	for _, s in ipairs (sends) do
		table.insert (lines, "the aux send from \"" .. s.route:name () .. "\" to \"" .. BUS .. "\"")
	end
	table.insert (lines, "the links from \"" .. BUS .. "\" to the Tarnel sidechain inputs")

	if not headless then
		local answer = LuaDialog.Message (TITLE, "Remove:\n- " .. table.concat (lines, "\n- ") ..
			"\n\nThe Tarnel plug-ins and their settings stay.", LuaDialog.MessageType.Question,
			LuaDialog.ButtonType.Yes_No):run ()
		if answer ~= LuaDialog.Response.Yes then return false, "cancelled" end
	end

	for _, s in ipairs (sends) do
		s.route:remove_processor (s.proc, nil, true)
	end
	bus:output ():disconnect_all (nil)

	if headless then
		local plugins, i = {}, 0
		while not bus:nth_plugin (i):isnil () do
			table.insert (plugins, bus:nth_plugin (i))
			i = i + 1
		end
		for _, proc in ipairs (plugins) do
			bus:remove_processor (proc, nil, true)
		end
		say ("removed the sends and the sidechain links; the bus \"" .. BUS .. "\" is empty and can be deleted")
		return true, "bus left"
	end

	-- The editor removes the bus as its track menu's "Remove" does (it asks once more).
	local ok = pcall (function ()
		local list = ArdourUI.SelectionList ()
		list:push_back (Editor:rtav_from_route (bus))
		Editor:set_selection (list, ArdourUI.SelectionOp.Set)
		Editor:remove_tracks ()
	end)
	if not ok or not Session:route_by_name (BUS):isnil () then
		say ("The sends and the sidechain links are removed. Delete the bus \"" .. BUS ..
			"\" by hand if it is still there (its name's context menu, \"Remove\").")
	end
	return true, "removed"
end end
