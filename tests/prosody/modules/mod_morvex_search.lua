-- Test-only user directory: answers jabber:iq:search sets on the host by matching the <nick> or
-- <email> text against the registered user names (case-insensitive substring).

local st = require "util.stanza";
local usermanager = require "core.usermanager";

local xmlns = "jabber:iq:search";
local host = module.host;

module:add_feature(xmlns);

module:hook("iq-set/host/" .. xmlns .. ":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza.tags[1];
	local wanted = {};
	for _, name in ipairs({ "nick", "email" }) do
		local text = query:get_child_text(name);
		if text and text ~= "" then wanted[#wanted + 1] = text:lower() end
	end
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns });
	if wanted[1] == "morvex-edge-items" then
		-- Items a client must cope with.
		reply:tag("item"):tag("nickname"):text("nojid"):up():up()
			:tag("item", { jid = "" }):tag("nickname"):text("emptyjid"):up():up()
			:tag("item", { jid = "r1@" .. host .. "/phone" })
				:tag("nickname"):text("Nick"):up():tag("fn"):text("Full"):up():up()
			:tag("item", { jid = "r2@" .. host })
				:tag("fn"):text("  Full "):tag("b"):text("Name"):up():text(" "):up():up()
			:tag("item", { jid = "r3@" .. host }):tag("email"):text("r3@example.org"):up():up()
			:tag("item", { jid = "r4@" .. host }):tag("nickname"):text("   "):up():up();
		origin.send(reply);
		return true;
	end
	local names = {};
	for user in usermanager.users(host) do names[#names + 1] = user end
	table.sort(names);
	for _, user in ipairs(names) do
		for _, w in ipairs(wanted) do
			if user:lower():find(w, 1, true) then
				reply:tag("item", { jid = user .. "@" .. host })
					:tag("nickname"):text(user):up():up();
				break;
			end
		end
	end
	origin.send(reply);
	return true;
end);
