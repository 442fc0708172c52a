#pragma once
// The runner's tests on its command line and environment: which texts are links the studio
// takes, the start size of the window, the no-focus switch, and where a requested window
// rectangle lands on a work area.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace qm::runner {

// A scheme link ("quillmere-studio:", "quillmere_studio:", "quillmere:", any case) or an
// https pairing link to the live server ("/s/<token>").
bool isAcceptedLink(const QString& text);
// A received record: each byte is widened with its sign, so bytes of 0x80 and above never
// count as printable ASCII.
bool isAcceptedLink(const QByteArray& bytes);
bool isWebPairingLink(const QString& text);
// The first argument after the program name that is an accepted link; empty when none is.
QString findLinkArgument(const QStringList& argumentsWithProgram);

// QUILLMERE_NO_FOCUS is on when it begins with "1".
bool noFocusOn(const QByteArray& value);
// "WIDTHxHEIGHT" (further characters after the height are ignored) within 320x240..7680x4320.
std::optional<QSize> parseWindowSize(const QByteArray& value);
QSize startWindowSize(const QByteArray& environmentValue);

struct BoundsRequest {
    QRect rect;
    bool maximized = false;
};
// The "setBounds" argument map; missing or mistyped fields take 10, 10, 1280, 720, false.
BoundsRequest readBoundsRequest(const QVariant& arguments);
// Clamps a rectangle to a work area: never wider or taller than it, at least 100 pixels of it
// horizontally on the area, the top edge on it and at least 40 pixels above its bottom.
QRect clampToWorkArea(const QRect& rect, const QRect& work);

}  // namespace qm::runner
