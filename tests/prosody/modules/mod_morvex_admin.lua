-- Test-only stand-in for the operator's administration commands: the rights probe "#ping" in the
-- operator's namespace, open to the server's administrators only (others get "forbidden").

local adhoc_new = module:require "adhoc".new;

local xmlns = module:get_option_string("morvex_admin_namespace", "http://morvex.example/protocol/admin");

local function ping(self, data, state)
	return { status = "completed", info = "ok" };
end

module:provides("adhoc", adhoc_new("Ping", xmlns .. "#ping", ping, "admin"));
