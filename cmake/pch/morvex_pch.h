#pragma once
// Headers most of the project's files include, parsed once per target instead of once per file.
// Each group is taken only where the target can see it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#if __has_include(<QCoroTask>)
#include <QCoroTask>
#endif
#if __has_include(<QCoroFuture>)
#include <QCoroFuture>
#endif

#if __has_include(<QWidget>)
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>
#endif

// Qt Test, where the target links it: the tests and benchmarks.
#if __has_include(<QtTest>)
#include <QtTest>
#endif
