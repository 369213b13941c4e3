-- Test-only stand-in for the operator's administration commands, as a deployment's server answers
-- them (this file is loaded by the test fixture only and never shipped):
--   #ping              "ok"
--   #list-users        one note, one "user@host" line per account, "\tdisabled" after a banned one
--   #create-invite     a one-time account invite (mod_invites), valid 7 days
--   #set-vcard         jid: publishes the account's vCard with its user name as the full name
--   #disable-user      jid: bans the account, closes its sessions and refuses its later binds
--   #enable-user       jid: lifts the ban
--   #end-user-session  jid: closes all sessions of a bare JID, or the one of a full JID
-- Each command is open to administrators of this host only, and checks that the account it names
-- is one of this host that exists.
--
-- It also makes the server's own shutdown command end the process (see below).
--
-- Test switches, all off unless a test turns them on (IQ set from an administrator of the host):
--   <switches xmlns="urn:morvex:test:admin" two-step="1" delay-ms="N"/>
--     two-step: the operator's commands first answer "executing" with a session id and run on the
--     second request of that session; delay-ms: every ad-hoc command of the host is answered N ms
--     late. Without an attribute the switch goes back off.
--   <stats xmlns="urn:morvex:test:admin"/> (IQ get): executed="N", the ad-hoc command requests the
--     host has received so far.

local st = require "util.stanza";
local jid = require "util.jid";
local dataforms = require "util.dataforms";
local usermanager = require "core.usermanager";
local adhoc_new = module:require "adhoc".new;

module:depends("adhoc");

local host = module.host;
local xmlns = module:get_option_string("morvex_admin_namespace", "http://morvex.example/protocol/admin");
local xmlns_cmd = "http://jabber.org/protocol/commands";
local xmlns_test = "urn:morvex:test:admin";
local command_event = "iq-set/host/" .. xmlns_cmd .. ":command";

local banned = module:open_store("morvex_banned");
local switches = { two_step = false, delay_ms = 0 };
local executed = 0;

local function is_host_admin(address)
	return address and usermanager.is_admin(jid.bare(address), host);
end

local function failure(message)
	return { status = "completed", error = { message = message } };
end

local jid_form = dataforms.new {
	{ name = "FORM_TYPE", type = "hidden", value = xmlns };
	{ name = "jid", type = "jid-single", required = true };
};

-- The account an address names: its user name and resource, or nil and why not.
local function local_account(address)
	local node, h, resource = jid.split(address);
	if not node or h ~= host then
		return nil, "Not an account of " .. host;
	end
	if not usermanager.user_exists(node, host) then
		return nil, "User does not exist";
	end
	return node, resource;
end

local function close_sessions(node, resource)
	local user = prosody.hosts[host].sessions[node];
	local closing = {};
	for res, session in pairs(user and user.sessions or {}) do
		if not resource or res == resource then
			closing[#closing + 1] = session;
		end
	end
	for _, session in ipairs(closing) do
		session:close({ condition = "not-authorized", text = "Account disabled" });
	end
	return #closing;
end

-- A command handler around fn(fields): the caller's rights, the form, and the two-step switch.
local function command(fn, form)
	return function(_, data, state)
		if not is_host_admin(data.from) then
			return failure("You don't have permission to execute this command");
		end
		if switches.two_step and not state then
			return { status = "executing", actions = { "complete" }, info = "Submit to complete" }, "pending";
		end
		local fields = {};
		if form then
			if not data.form then
				return failure("Form missing");
			end
			local values, errors = form:data(data.form);
			if errors then
				local messages = {};
				for name, err in pairs(errors) do
					messages[#messages + 1] = name .. ": " .. err;
				end
				table.sort(messages);
				return failure(table.concat(messages, "\n"));
			end
			fields = values;
		end
		return fn(fields, data);
	end
end

local function account_command(fn)
	return command(function(fields, data)
		local node, resource_or_err = local_account(fields.jid);
		if not node then
			return failure(resource_or_err);
		end
		return fn(node, resource_or_err, data);
	end, jid_form);
end

local function ping()
	return { status = "completed", info = "ok" };
end

local function list_users()
	local lines = {};
	local users, state = usermanager.users(host);
	for username in users or function() end, state do
		local line = username .. "@" .. host;
		if banned:get(username) then
			line = line .. "\tdisabled";
		end
		lines[#lines + 1] = line;
	end
	table.sort(lines);
	return { status = "completed", info = table.concat(lines, "\n") };
end

local function create_invite()
	local invite, err = module:depends("invites").create_account(nil, { source = "morvex-admin" }, 7 * 86400);
	if not invite then
		return failure("Could not create the invite: " .. tostring(err));
	end
	return { status = "completed", info = invite.landing_page or invite.uri };
end

local function set_vcard(node)
	local item = st.stanza("item", { xmlns = "http://jabber.org/protocol/pubsub", id = "current" })
		:tag("vcard", { xmlns = "urn:ietf:params:xml:ns:vcard-4.0" })
			:tag("fn"):text_tag("text", node):up()
		:reset();
	local service = module:depends("pep").get_pep_service(node);
	local ok, err = service:publish("urn:xmpp:vcard4", true, "current", item,
		{ access_model = "open"; _defaults_only = true });
	if not ok then
		return failure("Could not write the vCard: " .. tostring(err));
	end
	return { status = "completed", info = "vCard written" };
end

local function disable_user(node, _, data)
	local ok, err = banned:set(node, { by = jid.bare(data.from), at = os.time() });
	if not ok then
		return failure("Could not disable the account: " .. tostring(err));
	end
	local closed = close_sessions(node);
	return { status = "completed", info = ("Account disabled (%d sessions closed)"):format(closed) };
end

local function enable_user(node)
	local ok, err = banned:set(node, nil);
	if not ok then
		return failure("Could not enable the account: " .. tostring(err));
	end
	return { status = "completed", info = "Account enabled" };
end

local function end_user_session(node, resource)
	local closed = close_sessions(node, resource);
	return { status = "completed", info = ("%d sessions ended"):format(closed) };
end

module:provides("adhoc", adhoc_new("Ping", xmlns .. "#ping", command(ping), "admin"));
module:provides("adhoc", adhoc_new("List users", xmlns .. "#list-users", command(list_users), "admin"));
module:provides("adhoc", adhoc_new("Create invite", xmlns .. "#create-invite", command(create_invite), "admin"));
module:provides("adhoc", adhoc_new("Set vCard", xmlns .. "#set-vcard", account_command(set_vcard), "admin"));
module:provides("adhoc", adhoc_new("Disable user", xmlns .. "#disable-user", account_command(disable_user), "admin"));
module:provides("adhoc", adhoc_new("Enable user", xmlns .. "#enable-user", account_command(enable_user), "admin"));
module:provides("adhoc", adhoc_new("End user session", xmlns .. "#end-user-session",
	account_command(end_user_session), "admin"));

-- Prosody 0.12.3's shutdown command calls prosody.shutdown from a timer, outside the main thread,
-- where closing the client connections fails half way and the process keeps running. Shut down
-- from the main thread, as the signal handler does.
if not prosody.morvex_shutdown_in_main_thread then
	prosody.morvex_shutdown_in_main_thread = true;
	local async = require "util.async";
	local shutdown = prosody.shutdown;
	prosody.shutdown = function(reason, code)
		if async.ready() or not prosody.main_thread then
			return shutdown(reason, code);
		end
		prosody.main_thread:run(function()
			shutdown(reason, code);
		end);
	end;
end

-- A banned account cannot bind a session.
module:hook("pre-resource-bind", function(event)
	if banned:get(event.session.username) then
		event.error = { type = "auth", condition = "not-authorized", text = "Account disabled" };
		return false;
	end
end);

-- Before the ad-hoc module: count every command request, and hold it back while asked to.
module:hook(command_event, function(event)
	if event.morvex_delayed then
		return; -- its second run, after the delay
	end
	executed = executed + 1;
	if switches.delay_ms > 0 then
		event.morvex_delayed = true;
		module:add_timer(switches.delay_ms / 1000, function()
			if not module:fire_event(command_event, event) then
				event.origin.send(st.error_reply(event.stanza, "cancel", "service-unavailable"));
			end
		end);
		return true;
	end
end, 1000);

-- The test switches and counters answer administrators of the host only.
local function admin_iq(fn)
	return function(event)
		local origin, stanza = event.origin, event.stanza;
		if not is_host_admin(stanza.attr.from) then
			origin.send(st.error_reply(stanza, "auth", "forbidden"));
		else
			origin.send(fn(stanza));
		end
		return true;
	end
end

module:hook("iq-set/host/" .. xmlns_test .. ":switches", admin_iq(function(stanza)
	local tag = stanza.tags[1];
	switches.two_step = tag.attr["two-step"] == "1";
	switches.delay_ms = tonumber(tag.attr["delay-ms"]) or 0;
	return st.reply(stanza);
end));

module:hook("iq-get/host/" .. xmlns_test .. ":stats", admin_iq(function(stanza)
	return st.reply(stanza):tag("stats", { xmlns = xmlns_test, executed = tostring(executed) });
end));
