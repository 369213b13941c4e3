#pragma once

// How an arriving or leaving message row is revealed: its height follows the revealed fraction
// (so the rows around it move with it), an arriving row slides up 14 px into place and fades
// in, a leaving row is clipped to what is left of it and fades faster.

#include <QtGlobal>

#include <optional>

namespace morvex {

class SendHandoff;

struct MsgTailReveal {
    qreal shown = 1; // revealed fraction; used clamped to 0..1
    bool slide = false;
    bool clip = false;
    bool accelerateFade = false;
    // A running send hand-off keeps a floor under the revealed height: the height the composer
    // lost when its text was cleared.
    std::optional<qreal> heldStart;
    qreal composerHeight = 0;

    struct Geometry {
        qreal height = 0; // the box's height
        qreal childOffsetY = 0; // where the row is drawn inside the box
        int alpha = 255; // paint opacity
        bool paints = true;
        bool clipToBox = false;
        bool hittable = true;

        bool operator==(const Geometry &) const = default;
    };

    Geometry geometry(qreal childHeight) const;
};

// The reveal of a row that just arrived: curveValue is the enter curve's value.
MsgTailReveal wrapMsgTailEnter(qreal curveValue, const SendHandoff *handoff);
// The reveal of a leaving row: reveal is 1 - easeOutCubic of its exit clock.
MsgTailReveal wrapMsgTailExit(qreal reveal);

} // namespace morvex
