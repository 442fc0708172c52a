#pragma once
// The terms of use: the record of this device's acceptance and its storage, the full-window
// screen that asks for it, and the gate that shows the screen instead of the app until the
// current terms are accepted.

#include <QDateTime>
#include <QObject>
#include <QStackedWidget>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace qm::shell {

inline constexpr const char* kTermsVersion = "2026-10-11";
// Where the acceptance lives in the key-value store (the "terms" feature storage).
inline constexpr const char* kTermsKey = "module.terms.state.v1";

struct TermsAcceptance {
    std::string version;
    QDateTime acceptedAt;
    bool isCurrent() const { return version == kTermsVersion; }
    // {"version": ..., "acceptedAt": ISO-8601 in UTC}
    std::string encode() const;
    static std::optional<TermsAcceptance> decode(const std::optional<std::string>& text);
};

class TermsStore : public QObject {
    Q_OBJECT
public:
    using Read = std::function<std::optional<std::string>()>;
    using Write = std::function<void(const std::string&)>;
    TermsStore(Read read, Write write, QObject* parent = nullptr) : QObject(parent), read_(std::move(read)), write_(std::move(write)) {}

    void load();
    void accept();
    bool loaded() const { return loaded_; }
    bool accepted() const { return acceptance_ && acceptance_->isCurrent(); }
    const std::optional<TermsAcceptance>& acceptance() const { return acceptance_; }

Q_SIGNALS:
    void changed();

private:
    Read read_;
    Write write_;
    std::optional<TermsAcceptance> acceptance_;
    bool loaded_ = false;
};

struct TermsSection {
    QString heading;
    QStringList paragraphs;
};
const std::vector<TermsSection>& termsOfUseSections();
const std::vector<TermsSection>& privacyPolicySections();

// The full-window screen: the terms in a scroll area, Accept enabled only at its end, Decline
// leading to a view that can quit the app or read again.
class TermsOfUseScreen : public QWidget {
    Q_OBJECT
public:
    explicit TermsOfUseScreen(std::function<void()> onAccept, QWidget* parent = nullptr);
    bool atEnd() const { return atEnd_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measure();
    void showDeclined(bool declined);

    std::function<void()> onAccept_;
    QStackedWidget* views_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* scrollHint_ = nullptr;
    QLabel* readyHint_ = nullptr;
    QPushButton* accept_ = nullptr;
    bool atEnd_ = false;
};

void showPrivacyPolicy(QWidget* parent);

// Shows an empty surface until the store is loaded, then the terms screen until the current
// terms are accepted, then the app, which is built only then.
class TermsGate : public QStackedWidget {
    Q_OBJECT
public:
    TermsGate(TermsStore& store, std::function<QWidget*()> buildChild, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

private:
    void update();
    TermsStore& store_;
    std::function<QWidget*()> buildChild_;
    QWidget* blank_ = nullptr;
    TermsOfUseScreen* screen_ = nullptr;
    QWidget* child_ = nullptr;
};

}  // namespace qm::shell
