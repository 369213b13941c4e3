#include "presentation/chat/rows/msg_tail_reveal.h"

#include "presentation/chat/rows/send_handoff.h"

#include <algorithm>
#include <cmath>

namespace morvex {

MsgTailReveal::Geometry MsgTailReveal::geometry(qreal childHeight) const
{
    Geometry g;
    const qreal raw = std::isnan(shown) ? 0 : shown;
    const qreal v = std::clamp(raw, 0.0, 1.0);
    qreal h = childHeight * v;
    if (clip && accelerateFade && v > 0 && v < 0.02)
        h = 0;
    if (heldStart) {
        const qreal d = *heldStart - composerHeight;
        const qreal floor = d > 0.5 ? d : 0;
        h = std::max(h, floor);
    }
    g.height = std::max<qreal>(0, h);
    g.childOffsetY = slide ? (1 - v) * 14 : 0;
    g.paints = !(raw <= 0);
    g.clipToBox = clip;
    const qreal fraction = accelerateFade ? v * v : v;
    g.alpha = std::clamp(static_cast<int>(std::round(fraction * 255)), 0, 255);
    g.hittable = raw >= 0.99;
    return g;
}

MsgTailReveal wrapMsgTailEnter(qreal curveValue, const SendHandoff *handoff)
{
    MsgTailReveal r;
    r.shown = curveValue;
    r.slide = true;
    if (handoff && handoff->heldStart()) {
        r.heldStart = handoff->heldStart();
        r.composerHeight = handoff->composerHeight();
    }
    return r;
}

MsgTailReveal wrapMsgTailExit(qreal reveal)
{
    MsgTailReveal r;
    r.shown = reveal;
    r.clip = true;
    r.accelerateFade = true;
    return r;
}

} // namespace morvex
