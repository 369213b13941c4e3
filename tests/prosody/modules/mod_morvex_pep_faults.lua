-- Test-only faults of the key nodes, switched on per account by the account itself:
--   <drop-key-reads xmlns="urn:morvex:test:pep" on="1"/> (iq set to the host): reads of the
--   account's "urn:xmpp:openpgp:*" nodes get no answer at all;
--   <refuse-escrow-options xmlns="urn:morvex:test:pep" on="1"/>: a publish to the secret-keys
--   node that carries publish-options is refused;
--   <refuse-public-options xmlns="urn:morvex:test:pep" on="1"/>: the same for the public-keys node.

local st = require "util.stanza";

local xmlns = "urn:morvex:test:pep";
local pubsub_ns = "http://jabber.org/protocol/pubsub";
local drop_reads, refuse_escrow, refuse_public = {}, {}, {};

local function account(origin)
	return origin.username .. "@" .. origin.host;
end

local function switch(set)
	return function(event)
		local origin, stanza = event.origin, event.stanza;
		if origin.type ~= "c2s" then return end
		set[account(origin)] = stanza.tags[1].attr.on == "1" or nil;
		origin.send(st.reply(stanza));
		return true;
	end
end

module:hook("iq-set/host/" .. xmlns .. ":drop-key-reads", switch(drop_reads));
module:hook("iq-set/host/" .. xmlns .. ":refuse-escrow-options", switch(refuse_escrow));
module:hook("iq-set/host/" .. xmlns .. ":refuse-public-options", switch(refuse_public));

module:hook("pre-iq/bare", function(event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or not origin.username then return end
	local pubsub = stanza:get_child("pubsub", pubsub_ns);
	if not pubsub then return end
	local who = account(origin);
	if drop_reads[who] and stanza.attr.type == "get" then
		local items = pubsub:get_child("items");
		if items and (items.attr.node or ""):find("^urn:xmpp:openpgp:") then
			return true; -- swallowed: the client waits in vain
		end
	end
	if stanza.attr.type == "set" and pubsub:get_child("publish-options") then
		local publish = pubsub:get_child("publish");
		local node = publish and publish.attr.node;
		if (refuse_escrow[who] and node == "urn:xmpp:openpgp:secret-keys:0")
			or (refuse_public[who] and node == "urn:xmpp:openpgp:public-keys:0") then
			origin.send(st.error_reply(stanza, "cancel", "conflict", "publish-options refused"));
			return true;
		end
	end
end, 10);
