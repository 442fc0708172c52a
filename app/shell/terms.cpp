#include "shell/terms.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace qm::shell {

std::string TermsAcceptance::encode() const {
    nlohmann::ordered_json j;
    j["version"] = version;
    j["acceptedAt"] = acceptedAt.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return j.dump();
}

std::optional<TermsAcceptance> TermsAcceptance::decode(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        const auto j = nlohmann::json::parse(*text);
        if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return std::nullopt;
        TermsAcceptance a;
        a.version = j["version"].get<std::string>();
        if (a.version.empty() || !j.contains("acceptedAt")) return std::nullopt;
        const auto& at = j["acceptedAt"];
        const QString atText = QString::fromStdString(at.is_string() ? at.get<std::string>() : at.dump());
        a.acceptedAt = QDateTime::fromString(atText, Qt::ISODateWithMs);
        if (!a.acceptedAt.isValid()) return std::nullopt;
        return a;
    } catch (...) {
        return std::nullopt;
    }
}

void TermsStore::load() {
    std::optional<TermsAcceptance> found;
    try {
        found = TermsAcceptance::decode(read_ ? read_() : std::nullopt);
    } catch (...) {
        found.reset();
    }
    acceptance_ = found;
    loaded_ = true;
    Q_EMIT changed();
}

void TermsStore::accept() {
    acceptance_ = TermsAcceptance{kTermsVersion, QDateTime::currentDateTime()};
    loaded_ = true;
    Q_EMIT changed();
    try {
        if (write_) write_(acceptance_->encode());
    } catch (...) {
        // The acceptance holds for this run; the next start asks again.
    }
}

const std::vector<TermsSection>& termsOfUseSections() {
    static const std::vector<TermsSection> sections = {
        {"1. Who may use Larkspindle and Quillmere Vuduvu",
         {"You may use the studio if you are old enough to agree to these terms where you live. Some features ask for more, as "
          "the sections below say."}},
        {"2. General rules of use",
         {"Use the studio lawfully. Do not record, stream or share anything you have no right to, and respect the people you "
          "work, call and stream with."}},
        {"3. Haptic devices (18+ confirmation)",
         {"Haptic devices are for adults only. Before you connect one you confirm that you are 18 or older."}},
        {"4. Friends, chat, calls and recording",
         {"Everyone in a call is told when it is recorded. Record others only with their consent.",
          "You can block and report people at any time."}},
        {"5. The Quillmere server: what it stores",
         {"Your audio projects stay on this computer. The server keeps your account, your friends list and the chat history "
          "the privacy policy describes."}},
        {"6. Changes and your choice",
         {"When these terms change you are asked again. If you do not accept them, close the app; nothing has been started "
          "or sent."}},
    };
    return sections;
}

const std::vector<TermsSection>& privacyPolicySections() {
    static const std::vector<TermsSection> sections = {
        {"1. Who we are", {"The operator of the Quillmere service runs the server the studio talks to."}},
        {"2. What we collect and why", {"Your account details and what you choose to share, so that the online features work."}},
        {"3. Chat history on the server", {"Chat messages are kept on the server so that they reach you on every device."}},
        {"4. Haptic devices and camera", {"Device and camera data stay on this computer unless you share them in a call."}},
        {"5. Usage statistics (Google Analytics)", {"Anonymous usage statistics help us improve the studio."}},
        {"6. Who receives data", {"Only the people you call or chat with, and the services that run the server for us."}},
        {"7. Your rights: export, correction and deletion", {"You can export, correct and delete your data from your account."}},
        {"8. Security", {"Connections to the server are encrypted and checked against the server's key."}},
        {"9. Children", {"The online features are not meant for children."}},
        {"10. Changes and effective date", {"This policy is effective from 2026-10-11; changes are announced in the app."}},
    };
    return sections;
}

namespace {

QWidget* sectionsWidget(const std::vector<TermsSection>& sections, const QString& versionLine, const char* versionKey) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    for (const auto& section : sections) {
        auto* heading = new QLabel(section.heading);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        heading->setWordWrap(true);
        layout->addWidget(heading);
        for (const auto& paragraph : section.paragraphs) {
            auto* p = new QLabel(paragraph);
            p->setWordWrap(true);
            p->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(p);
        }
    }
    if (!versionLine.isEmpty()) {
        auto* version = new QLabel(versionLine);
        version->setObjectName(versionKey);
        layout->addWidget(version);
    }
    return body;
}

}  // namespace

TermsOfUseScreen::TermsOfUseScreen(std::function<void()> onAccept, QWidget* parent) : QWidget(parent), onAccept_(std::move(onAccept)) {
    setObjectName("terms-gate");
    auto* outer = new QHBoxLayout(this);
    views_ = new QStackedWidget(this);
    views_->setMaximumWidth(720);
    outer->addWidget(views_);

    auto* reading = new QWidget;
    auto* layout = new QVBoxLayout(reading);
    scroll_ = new QScrollArea;
    scroll_->setObjectName("terms-scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    auto* title = new QLabel(QStringLiteral("Terms of Use"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    contentLayout->addWidget(title);
    auto* intro = new QLabel(QStringLiteral("Please read these terms to the end. They cover the whole app, so you are asked only once."));
    intro->setWordWrap(true);
    contentLayout->addWidget(intro);
    auto* privacy = new QPushButton(QStringLiteral("Read the Privacy Policy"));
    privacy->setObjectName("terms-privacy-link");
    privacy->setFlat(true);
    connect(privacy, &QPushButton::clicked, this, [this] { showPrivacyPolicy(this); });
    contentLayout->addWidget(privacy, 0, Qt::AlignLeft);
    contentLayout->addWidget(sectionsWidget(termsOfUseSections(), QStringLiteral("Terms version %1").arg(kTermsVersion), "terms-version"));
    contentLayout->addStretch();
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);
    scrollHint_ = new QLabel(QStringLiteral("Scroll to the end to continue"));
    scrollHint_->setObjectName("terms-scroll-hint");
    readyHint_ = new QLabel(QStringLiteral("You have read to the end. You can accept now."));
    readyHint_->setObjectName("terms-ready-hint");
    layout->addWidget(scrollHint_);
    layout->addWidget(readyHint_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* decline = new QPushButton(QStringLiteral("Decline"));
    decline->setObjectName("terms-decline");
    connect(decline, &QPushButton::clicked, this, [this] { showDeclined(true); });
    accept_ = new QPushButton(QStringLiteral("Accept"));
    accept_->setObjectName("terms-accept");
    connect(accept_, &QPushButton::clicked, this, [this] {
        if (onAccept_) onAccept_();
    });
    buttons->addWidget(decline);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    views_->addWidget(reading);

    auto* declined = new QWidget;
    declined->setObjectName("terms-declined-panel");
    auto* dl = new QVBoxLayout(declined);
    dl->setAlignment(Qt::AlignCenter);
    auto* dh = new QLabel(QStringLiteral("Terms not accepted"));
    dh->setFont(tf);
    dl->addWidget(dh);
    auto* dt = new QLabel(QStringLiteral(
        "You need to accept the Terms of Use to use this app. Nothing has been started and nothing was sent. You can read the "
        "terms again and accept them, or close the app."));
    dt->setObjectName("terms-declined-text");
    dt->setWordWrap(true);
    dl->addWidget(dt);
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    quit->setObjectName("terms-quit");
    // Nothing has started yet, so the app ends at once without the close question.
    connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::exit(0); });
    auto* again = new QPushButton(QStringLiteral("Read the terms"));
    again->setObjectName("terms-read-again");
    connect(again, &QPushButton::clicked, this, [this] { showDeclined(false); });
    dl->addWidget(quit);
    dl->addWidget(again);
    views_->addWidget(declined);

    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TermsOfUseScreen::measure);
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TermsOfUseScreen::measure);
    scroll_->viewport()->installEventFilter(this);
    measure();
}

bool TermsOfUseScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) measure();
    return false;
}

void TermsOfUseScreen::measure() {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    atEnd_ = bar->maximum() - bar->value() <= 2;
    accept_->setEnabled(atEnd_);
    scrollHint_->setVisible(!atEnd_);
    readyHint_->setVisible(atEnd_);
}

void TermsOfUseScreen::showDeclined(bool declined) {
    views_->setCurrentIndex(declined ? 1 : 0);
    if (!declined) {
        atEnd_ = false;
        measure();
    }
}

void showPrivacyPolicy(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("privacy-readonly");
    dialog->setWindowTitle(QStringLiteral("Privacy Policy"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(560);
    auto* body = new QWidget;
    auto* bl = new QVBoxLayout(body);
    auto* info = new QLabel(QStringLiteral("Effective %1").arg(kTermsVersion));
    info->setObjectName("privacy-effective");
    bl->addWidget(info);
    bl->addWidget(sectionsWidget(privacyPolicySections(), {}, ""));
    scroll->setWidget(body);
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox;
    auto* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName("privacy-readonly-close");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->open();
}

TermsGate::TermsGate(TermsStore& store, std::function<QWidget*()> buildChild, QWidget* parent)
    : QStackedWidget(parent), store_(store), buildChild_(std::move(buildChild)) {
    blank_ = new QWidget(this);
    addWidget(blank_);
    connect(&store_, &TermsStore::changed, this, &TermsGate::update);
    update();
}

void TermsGate::update() {
    if (!store_.loaded()) {
        setCurrentWidget(blank_);
        return;
    }
    if (!store_.accepted()) {
        if (!screen_) {
            screen_ = new TermsOfUseScreen([this] { store_.accept(); }, this);
            addWidget(screen_);
        }
        setCurrentWidget(screen_);
        return;
    }
    if (!child_) {
        child_ = buildChild_ ? buildChild_() : new QWidget;
        addWidget(child_);
    }
    setCurrentWidget(child_);
    if (screen_) {
        removeWidget(screen_);
        screen_->deleteLater();
        screen_ = nullptr;
    }
}

}  // namespace qm::shell
