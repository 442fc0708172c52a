#pragma once
// A modal card centred over a scrim that dims the window below its top 40 pixels, in a route
// with a transparent barrier that fills the window.

#include "ui/kit/qm_dialogs.h"

#include <QBoxLayout>

#include <functional>

namespace qm::projects {

// build makes the card (a child of the given parent) for the route.
inline QmDialogRoute* openCentredOverScrim(QWidget* context, QColor scrim, int width, const std::function<QWidget*(QmDialogRoute&, QWidget*)>& build) {
    QmDialogRoute::Options options;
    options.barrierColor = Qt::transparent;
    options.place = [](const QSize& window, QWidget*) { return QRect(QPoint(0, 0), window); };
    return openQmDialogRoute(
        context,
        [&](QmDialogRoute& route) {
            auto* centre = new QWidget;
            auto* layout = new QVBoxLayout(centre);
            auto* card = build(route, centre);
            card->setFixedWidth(width);
            layout->addWidget(card, 0, Qt::AlignCenter);
            return new QmModalScrim(scrim, 0, centre);
        },
        options);
}

}  // namespace qm::projects
