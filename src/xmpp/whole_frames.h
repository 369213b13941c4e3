#pragma once

class QString;
class QWebSocket;

namespace morvex::xmpp {

// Sends text as one WebSocket frame and hands it to the socket underneath at once, so that over
// TLS the frame ends the last record that carries it (frames of up to one record, about 16 KiB,
// travel in a record of their own). Left to the socket, the frames of an event-loop turn are
// encrypted together in buffer-sized records that end anywhere, also inside a frame. A
// connection that dies after such a record (the program killed, the link gone) leaves the
// server half a frame; a server that resumes the session reads the next connection's bytes
// through that frame's buffer (Prosody 0.12 does), so the resumed stream reads as garbage and
// the server ends it as not well-formed. What this cannot prevent: a server that stops reading a
// dead connection inside what it has read (Prosody reads 8 KiB at a time and drops a connection
// whose write failed without reading on): then too the resumed stream breaks, and a new session
// takes over.
void sendWholeFrame(QWebSocket &socket, const QString &text);

} // namespace morvex::xmpp
