-- Test-only server side of the client's conversation deletion protocol.
--  * IQ set <delete-conversation conversation-id scope="both"/> to the own bare JID: records the
--    deletion for both parties with a new revision, answers <conversation-deleted revision/>, and
--    notifies the peer with a <conversation-deleted/> message.
--  * IQ get <deleted-conversations-sync/>: lists the deletions that concern the user.
--  * An outgoing message carrying <conversation-restore/> ends the deletion for both parties.

local st = require "util.stanza";
local jid = require "util.jid";
local uuid = require "util.uuid".generate;
local now = require "util.time".now;

local xmlns = "urn:yourapp:conversation-delete:1";
local store = module:open_store("morvex_conversation_deletes");
local host = module.host;

local function pair_key(a, b)
	if a < b then return a .. "|" .. b end
	return b .. "|" .. a
end

local function local_user(bare)
	local node, h = jid.split(bare);
	if node and h == host then return node end
end

local function load(user)
	return store:get(user) or { revision = 0, items = {} };
end

local function update(owner_bare, fn)
	local user = local_user(owner_bare);
	if not user then return end
	local data = load(user);
	fn(data);
	store:set(user, data);
end

local function next_revision(a, b)
	local rev = 0;
	for _, owner in ipairs({ a, b }) do
		local user = local_user(owner);
		if user then
			local r = load(user).revision or 0;
			if r > rev then rev = r end
		end
	end
	rev = rev + 1;
	for _, owner in ipairs({ a, b }) do
		update(owner, function(data) data.revision = rev end);
	end
	return rev;
end

module:hook("iq-set/self/" .. xmlns .. ":delete-conversation", function(event)
	local origin, stanza = event.origin, event.stanza;
	local el = stanza.tags[1];
	local peer = jid.prep(el.attr["conversation-id"] or "");
	if not peer then
		origin.send(st.error_reply(stanza, "modify", "bad-request", "conversation-id missing"));
		return true;
	end
	peer = jid.bare(peer);
	local me = jid.bare(origin.full_jid);
	local at = math.floor(now() * 1000);
	local rev = next_revision(me, peer);
	local key = pair_key(me, peer);
	update(me, function(data) data.items[peer] = { id = key, at = at, revision = rev } end);
	update(peer, function(data) data.items[me] = { id = key, at = at, revision = rev } end);
	origin.send(st.reply(stanza):tag("conversation-deleted", { xmlns = xmlns, revision = tostring(rev) }));
	module:send(st.message({ from = me, to = peer, type = "chat", id = uuid() })
		:tag("conversation-deleted", { xmlns = xmlns, ["conversation-id"] = key,
			["deleted-at"] = string.format("%d", at), revision = tostring(rev) }):up()
		:tag("store", { xmlns = "urn:xmpp:hints" }):up());
	return true;
end);

module:hook("iq-get/self/" .. xmlns .. ":deleted-conversations-sync", function(event)
	local origin, stanza = event.origin, event.stanza;
	local reply = st.reply(stanza):tag("deleted-conversations-sync", { xmlns = xmlns });
	for _, item in pairs(load(origin.username).items) do
		reply:tag("deleted-conversation", { ["conversation-id"] = item.id,
			revision = tostring(item.revision), ["deleted-at"] = string.format("%d", item.at) }):up();
	end
	origin.send(reply);
	return true;
end);

local function on_outgoing(event)
	local origin, stanza = event.origin, event.stanza;
	if not origin or origin.type ~= "c2s" or not stanza:get_child("conversation-restore", xmlns) then
		return;
	end
	local me = jid.bare(origin.full_jid);
	local peer = jid.bare(stanza.attr.to or "");
	if peer and peer ~= "" then
		update(me, function(data) data.items[peer] = nil end);
		update(peer, function(data) data.items[me] = nil end);
	end
end

module:hook("pre-message/bare", on_outgoing, 10);
module:hook("pre-message/full", on_outgoing, 10);
