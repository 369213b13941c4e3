-- Test-only stand-in for the operator's invite registration endpoint (loaded by the test fixture
-- only, never shipped). Served on this host's HTTP and HTTPS ports:
--
--   POST /morvex-invite/register   {"username": "...", "password": "...", "token": "..."}
--     200 {"ok": true, "jid": "user@host"}         the account exists, the invite is used up
--     403 {"error": "invalid_token"}               unknown, expired or already used invite
--     400 {"error": "invalid_username"}            not 1-64 of letters, digits, "_", "." and "-"
--     400 {"error": "weak_password"}               shorter than 8 characters
--     409 {"error": "username_taken"}
--     400 {"error": "failed"}                      not a JSON object of three strings
--
-- The invites are mod_invites' own (as the administration module's #create-invite mints them):
-- only an account invite counts, and it is used once.

local json = require "util.json";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local usermanager = require "core.usermanager";

local host = module.host;
local invites = module:depends("invites");
module:depends("http");

local function answer(event, status, object)
	event.response.headers.content_type = "application/json";
	return { status_code = status, body = json.encode(object) };
end

local function register(event)
	local ok, request = pcall(json.decode, event.request.body or "");
	if not ok or type(request) ~= "table" or type(request.username) ~= "string"
		or type(request.password) ~= "string" or type(request.token) ~= "string" then
		return answer(event, 400, { error = "failed" });
	end

	local invite = invites.get(request.token);
	if not invite or invite.type ~= "register" then
		return answer(event, 403, { error = "invalid_token" });
	end

	local username = nodeprep(request.username);
	if not username or #username < 1 or #username > 64 or not username:match("^[%w_%.%-]+$") then
		return answer(event, 400, { error = "invalid_username" });
	end
	local length = utf8.len(request.password);
	if not length or length < 8 then
		return answer(event, 400, { error = "weak_password" });
	end
	if usermanager.user_exists(username, host) then
		return answer(event, 409, { error = "username_taken" });
	end

	local created, err = usermanager.create_user(username, request.password, host);
	if not created then
		module:log("warn", "Could not create %s: %s", username, tostring(err));
		return answer(event, 500, { error = "failed" });
	end
	invite:use();
	module:log("info", "Account %s@%s created through an invite", username, host);
	return answer(event, 200, { ok = true, jid = username .. "@" .. host });
end

module:provides("http", {
	default_path = "/morvex-invite";
	route = {
		["POST /register"] = register;
	};
});
