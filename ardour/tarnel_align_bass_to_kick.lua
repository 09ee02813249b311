ardour {
	["type"]    = "EditorAction",
	name        = "Tarnel: Align Bass to Kick",
	license     = "AGPL-3",
	author      = "Tarnel Audio",
	description = [[Inserts Tarnel on bass tracks and feeds it the kick in time (bus "Kick SC", Tarnel Kick Feed).]]
}

-- From the editor: asks which track is the kick, which are the basses and the format, pre-filled from
-- the selected tracks. Headless (ardour7-lua, on a loaded session): factory { kick = "Kick",
-- bass = "Bass, Bass 2", format = "LV2" } () sets up the same without a dialog and returns true, or
-- false and the reason. Everything is checked before anything is changed, so a refusal leaves the
-- session as it was. Running it again reuses the bus, its Kick Feed, the send and every Tarnel.
-- Everything lives inside the action function: Ardour keeps only that function of an action script.
function factory (params) return function ()
	local BUS = "Kick SC"
	local TITLE = "Tarnel: Align Bass to Kick"
	local FORMATS = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
	-- LV2 by URI, VST3 by name (its class ID is the scanner's business).
	local IDS = {
		LV2 = { tarnel = "urn:tarnel:tarnel", feed = "urn:tarnel:kick-feed" },
		VST3 = { tarnel = "Tarnel", feed = "Tarnel Kick Feed" },
	}
	local headless = type (params) == "table" and type (params.kick) == "string"

	local function trim (s) return (s:gsub ("^%s+", ""):gsub ("%s+$", "")) end

	local function split_names (text)
		local names = {}
		for part in string.gmatch (text or "", "[^,]+") do
			local name = trim (part)
			if name ~= "" then table.insert (names, name) end
		end
		return names
	end

	local function plugin_info (format, which)
		local info = ARDOUR.LuaAPI.new_plugin_info (IDS[format][which], FORMATS[format])
		if info:isnil () then return nil end
		return info
	end

	-- Whether a processor is the plug-in (Tarnel or Kick Feed) in either format.
	local function is_plugin (proc, which)
		local insert = proc:to_insert ()
		if insert:isnil () then return false end
		local info = insert:plugin (0):get_info ()
		for _, ids in pairs (IDS) do
			if info.unique_id == ids[which] or info.name == ids[which] then return true end
		end
		return false
	end

	local function find_plugin (route, which)
		local i = 0
		while true do
			local proc = route:nth_plugin (i)
			if proc:isnil () then return nil end
			if is_plugin (proc, which) then return proc end
			i = i + 1
		end
	end

	-- The aux send from route to target, if there is one.
	local function aux_send_to (route, target)
		local i = 0
		while true do
			local proc = route:nth_send (i)
			if proc:isnil () then return nil end
			local send = proc:to_internalsend ()
			if not send:isnil () and send:target_route ():name () == target:name () then return proc end
			i = i + 1
		end
	end

	-- The tracks whose aux sends feed the bus.
	local function feeders (bus)
		local names = {}
		for route in Session:get_routes ():iter () do
			if aux_send_to (route, bus) then table.insert (names, route:name ()) end
		end
		return names
	end

	-- Everything is checked here; nil and the reason on the first problem.
	local function plan (kick_name, bass_names, format)
		if not FORMATS[format] then
			return nil, "The format must be LV2 or VST3, not \"" .. tostring (format) .. "\"."
		end
		if not plugin_info (format, "tarnel") then
			return nil, "Tarnel (" .. format .. ") is not installed, or Ardour has not scanned it yet."
		end
		if not plugin_info (format, "feed") then
			return nil, "Tarnel Kick Feed (" .. format .. ") is not installed, or Ardour has not scanned it yet."
		end
		local kick = Session:route_by_name (kick_name or "")
		if kick:isnil () or kick:to_track ():isnil () then
			return nil, "There is no track \"" .. tostring (kick_name) .. "\" for the kick."
		end
		if kick:n_outputs ():n_audio () == 0 or
			(not kick:to_track ():to_midi_track ():isnil () and kick:the_instrument ():isnil ()) then
			return nil, "The kick track \"" .. kick_name .. "\" makes no sound: it must be an audio track " ..
				"or a MIDI track with a drum instrument."
		end
		if #bass_names == 0 then
			return nil, "Choose at least one bass track."
		end
		local basses, seen = {}, {}
		for _, name in ipairs (bass_names) do
			if name == kick_name then
				return nil, "\"" .. name .. "\" cannot be the kick and a bass at once."
			end
			local bass = Session:route_by_name (name)
			if bass:isnil () or bass:to_track ():isnil () or bass:to_track ():to_audio_track ():isnil () then
				return nil, "There is no audio track \"" .. name .. "\" for the bass."
			end
			if not seen[name] then
				seen[name] = true
				table.insert (basses, bass)
			end
		end
		local bus = Session:route_by_name (BUS)
		if bus:isnil () then
			bus = nil
		else
			if not bus:to_track ():isnil () then
				return nil, "\"" .. BUS .. "\" is a track; the script needs that name for its bus. Rename the track."
			end
			-- One kick per bus: a second kick track is refused rather than mixed into the first's feed.
			for _, name in ipairs (feeders (bus)) do
				if name ~= kick_name then
					return nil, "\"" .. BUS .. "\" already carries the kick of \"" .. name .. "\". Run " ..
						"\"Tarnel: Remove Kick Feed Routing\" first to use \"" .. kick_name .. "\" instead."
				end
			end
		end
		return { kick = kick, basses = basses, bus = bus, format = format }
	end

	-- Makes the plan so. Returns the lines of the report.
	local function apply (p)
		local report = {}
		local type = FORMATS[p.format]
		local bus = p.bus
		local created = not bus
		if created then
			local list = Session:new_audio_route (1, 2, nil, 1, BUS, ARDOUR.PresentationInfo.Flag.AudioBus,
				ARDOUR.PresentationInfo.max_order)
			for b in list:iter () do bus = b end
			if not bus then return nil, "Ardour could not create the bus \"" .. BUS .. "\"." end
			bus:set_strict_io (true)
			table.insert (report, "created the bus \"" .. BUS .. "\"")
		end
		if not find_plugin (bus, "feed") then
			local feed = ARDOUR.LuaAPI.new_plugin (Session, IDS[p.format].feed, type, "")
			if feed:isnil () or not bus:add_processor_by_index (feed, 0, nil, true) then
				return nil, "Ardour could not insert Tarnel Kick Feed on \"" .. BUS .. "\"."
			end
			table.insert (report, "inserted Tarnel Kick Feed (" .. p.format .. ") on \"" .. BUS .. "\"")
		end

		-- The sidechain inputs the bus must reach, as port names.
		local targets = {}
		for _, bass in ipairs (p.basses) do
			local proc = find_plugin (bass, "tarnel")
			if not proc then
				proc = ARDOUR.LuaAPI.new_plugin (Session, IDS[p.format].tarnel, type, "")
				-- Directly before the fader: after the track's own plug-ins, so Tarnel aligns the bass
				-- as the mix hears it, and pre-fader, so a fader move changes nothing it measures.
				-- The index counts the processors the mixer strip shows, as its processor box does.
				local index, i = 0, 0
				local amp = bass:amp ():to_stateful ():id ():to_s ()
				while true do
					local other = bass:nth_processor (i)
					if other:isnil () or other:to_stateful ():id ():to_s () == amp then break end
					if other:display_to_user () then index = index + 1 end
					i = i + 1
				end
				if proc:isnil () or not bass:add_processor_by_index (proc, index, nil, true) then
					return nil, "Ardour could not insert Tarnel on \"" .. bass:name () .. "\"."
				end
				table.insert (report, "inserted Tarnel (" .. p.format .. ") on \"" .. bass:name () .. "\"")
			end
			local insert = proc:to_insert ()
			if insert:sidechain_input ():isnil () then
				bass:add_sidechain (proc)
			end
			local sidechain = insert:sidechain_input ()
			if sidechain:isnil () then
				return nil, "Tarnel on \"" .. bass:name () .. "\" has no sidechain input."
			end
			for i = 0, sidechain:n_ports ():n_audio () - 1 do
				table.insert (targets, sidechain:audio (i):name ())
			end
		end

		-- Every sidechain input gets the bus's outputs in turn (a mono bus's two panned channels to a
		-- stereo sidechain's two inputs).
		local outs = bus:output ():n_ports ():n_audio ()
		local function link_sidechains ()
			for _, bass in ipairs (p.basses) do
				local sidechain = find_plugin (bass, "tarnel"):to_insert ():sidechain_input ()
				for c = 0, sidechain:n_ports ():n_audio () - 1 do
					bus:output ():audio (c % outs):connect (sidechain:audio (c):name ())
				end
			end
		end
		-- The bus feeds the sidechains alone: links to the master or the sound card (Ardour's
		-- auto-connect) are taken away, those to other Tarnels the bus fed before are kept.
		local function unwanted_links (cut)
			local master = Session:master_out ()
			local found = false
			for o = 0, outs - 1 do
				local port = bus:output ():audio (o)
				local bad = port:physically_connected ()
				if master and not master:isnil () then
					for m = 0, master:input ():n_ports ():n_audio () - 1 do
						if port:connected_to (master:input ():audio (m):name ()) then bad = true end
					end
				end
				if bad then
					found = true
					if cut then
						local keep = {}
						for _, name in ipairs (targets) do
							if port:connected_to (name) then table.insert (keep, name) end
						end
						port:disconnect_all ()
						for _, name in ipairs (keep) do port:connect (name) end
					end
				end
			end
			return found
		end
		link_sidechains ()
		-- Ardour connects a new bus from a thread of its own, a moment later (on a busy machine, seconds
		-- later), when its preferences connect new outputs automatically: wait for that, then undo it.
		if created and ARDOUR.config ():get_output_auto_connect () ~= ARDOUR.AutoConnectOption.ManualConnect then
			for _ = 1, 200 do
				if unwanted_links (false) then break end
				ARDOUR.LuaAPI.usleep (50000)
			end
			ARDOUR.LuaAPI.usleep (200000)
		end
		unwanted_links (true)
		link_sidechains ()

		-- The kick's pre-fader aux send to the bus, at 0 dB: new aux sends start at -inf, and one someone
		-- lowered is raised again.
		local send = aux_send_to (p.kick, bus)
		local gain
		if send then
			gain = send:to_send ():gain_control ()
			if math.abs (gain:get_value () - 1.0) > 1e-6 then
				table.insert (report, string.format ("set the aux send from \"%s\" back to 0 dB (it was at %.1f dB)",
					p.kick:name (), 20 * math.log (math.max (gain:get_value (), 1e-10), 10)))
			end
		else
			if p.kick:add_aux_send (bus, p.kick:amp ()) ~= 0 or not aux_send_to (p.kick, bus) then
				return nil, "Ardour could not add an aux send from \"" .. p.kick:name () .. "\" to \"" .. BUS .. "\"."
			end
			gain = aux_send_to (p.kick, bus):to_send ():gain_control ()
			table.insert (report, "added a pre-fader aux send at 0 dB from \"" .. p.kick:name () .. "\" to \"" .. BUS .. "\"")
		end
		gain:set_value (1.0, PBD.GroupControlDisposition.NoGroup)
		if #report == 0 then
			table.insert (report, "everything was already in place; nothing changed")
		end
		return report
	end

	local function run (kick_name, bass_names, format)
		local p, problem = plan (kick_name, bass_names, format)
		if not p then return false, problem end
		local report, failure = apply (p)
		if not report then return false, failure end
		return true, table.concat (report, "\n")
	end

	if headless then
		local ok, message = run (params.kick, split_names (params.bass), params.format or "LV2")
		print ((ok and "Tarnel: " or "Tarnel: error: ") .. message)
		return ok, message
	end

	-- The editor: a dialog pre-filled from the selection.
	local tracks, selected = {}, {}
	for route in Session:get_tracks ():iter () do
		if route:n_outputs ():n_audio () > 0 then table.insert (tracks, route) end
	end
	for route in Editor:get_selection ().tracks:routelist ():iter () do
		selected[route:name ()] = true
	end
	local function looks_like_kick (route)
		local name = route:name ():lower ()
		return name:find ("kick") or name == "bd" or name:find ("bass ?drum")
	end
	local kick_guess
	for _, pass in ipairs ({ "selected kick", "kick", "selected midi", "selected" }) do
		for _, route in ipairs (tracks) do
			local sel = selected[route:name ()]
			local midi = not route:to_track ():to_midi_track ():isnil ()
			if not kick_guess and ((pass == "selected kick" and sel and looks_like_kick (route)) or
				(pass == "kick" and looks_like_kick (route)) or (pass == "selected midi" and sel and midi) or
				(pass == "selected" and sel)) then
				kick_guess = route:name ()
			end
		end
	end
	if #tracks < 2 then
		LuaDialog.Message (TITLE, "The session needs a kick track and a bass track.",
			LuaDialog.MessageType.Error, LuaDialog.ButtonType.Close):run ()
		return
	end
	local kick_values, bass_options = {}, {}
	for _, route in ipairs (tracks) do kick_values[route:name ()] = route:name () end
	local format_default = "LV2"
	if not plugin_info ("LV2", "tarnel") and plugin_info ("VST3", "tarnel") then format_default = "VST3" end
	local dialog = {
		{ type = "dropdown", key = "kick", title = "Kick track", values = kick_values,
			default = kick_guess or tracks[1]:name () },
		{ type = "label", title = "Bass tracks (Tarnel goes on each, directly before the fader):", align = "left" },
	}
	local any_selected_bass = false
	for _, route in ipairs (tracks) do
		local audio = not route:to_track ():to_audio_track ():isnil ()
		if selected[route:name ()] and route:name () ~= kick_guess and audio then
			any_selected_bass = true
		end
	end
	for i, route in ipairs (tracks) do
		if not route:to_track ():to_audio_track ():isnil () then
			local default = route:name () ~= kick_guess and (selected[route:name ()] or
				(not any_selected_bass and route:name ():lower ():find ("bass") and not looks_like_kick (route)))
			table.insert (dialog, { type = "checkbox", key = "bass" .. i, title = route:name (),
				default = default and true or false })
		end
	end
	table.insert (dialog, { type = "dropdown", key = "format", title = "Format",
		values = { LV2 = "LV2", VST3 = "VST3" }, default = format_default })
	table.insert (dialog, { type = "label", align = "left",
		title = "Run again at any time: what is there is reused, and the kick's send goes back to 0 dB." })
	local answer = LuaDialog.Dialog (TITLE, dialog):run ()
	if not answer then return end
	local bass_names = {}
	for i, route in ipairs (tracks) do
		if answer["bass" .. i] then table.insert (bass_names, route:name ()) end
	end
	local ok, message = run (answer["kick"], bass_names, answer["format"])
	LuaDialog.Message (TITLE, ok and ("Done:\n" .. message) or message,
		ok and LuaDialog.MessageType.Info or LuaDialog.MessageType.Error, LuaDialog.ButtonType.Close):run ()
end end
