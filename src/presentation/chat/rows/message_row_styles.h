#pragma once

// The message row's measures and text styles, shared by the parts that lay it out and paint it.

#include "presentation/theme/ulvo_type.h"

#include <QColor>
#include <QString>

#include <cmath>

namespace morvex {

struct MessageRowStyles {
    static constexpr int kAvatarSize = 36;
    static constexpr int kAvatarGap = 12;
    static constexpr int kLongPressMs = 500;
    static constexpr int kEnterMs = 280;

    static TextStyle senderStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .height = 1.2, .size = 15, .weight = 700});
    }

    static TextStyle timeStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11});
    }

    static TextStyle retryStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 10});
    }

    static TextStyle editedStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 10});
    }

    static TextStyle bodyStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .height = 1.45, .size = 13});
    }

    static qreal widthOf(const QString &text, const TextStyle &style)
    {
        return std::ceil(UlvoText::lineWidth(text, style));
    }

    static QString initialFor(const QString &name)
    {
        if (name.isEmpty())
            return QStringLiteral("?");
        return name.left(1).toUpper();
    }

    static TextStyle quoteStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 12});
    }

    static TextStyle nudgeStyle(bool outgoing, const QColor &color)
    {
        return outgoing
            ? UlvoType::sansStyle(
                  {.color = color, .height = 1.45, .italic = true, .size = 13, .weight = 600})
            : UlvoType::sansStyle(
                  {.color = color, .height = 4.0 / 3.0, .italic = true, .size = 12, .weight = 600});
    }

    static TextStyle forwardTitleStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11, .weight = 600});
    }

    static TextStyle forwardAuthorStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 12, .weight = 600});
    }

    static TextStyle forwardChatStyle(const QColor &color)
    {
        return UlvoType::sansStyle({.color = color, .size = 11});
    }
};

} // namespace morvex
