#pragma once
// The app's provider layer: a small typed dependency container on Qt signals.
//
// - A `Provider<T>` is a named recipe that builds a T from other providers. It is declared once,
//   as a global constant, and its value lives in a `ProviderContainer` (one per app, one per test),
//   built on first read and kept for the container's life.
// - Inside a recipe, `ref.watch(p)` reads another provider and rebuilds this one whenever that one
//   changes; `ref.read(p)` reads without a dependency; `ref.watchNotifier(obj)` rebuilds when a
//   Notifier object (a store) says it changed; `ref.onDispose(fn)` runs before the next rebuild and
//   when the container goes away.
// - A rebuilt value that equals the previous one (`==`; for shared pointers: the same object)
//   notifies nobody. Selecting a slice of an immutable tree is therefore a recipe that returns the
//   slice: watchers hear only when that slice is another object.
// - Outside recipes, `container.read(p)` gives the value, `container.listen(p, context, fn)` calls
//   fn with every new value while the context object lives, and `container.overrideWith(p, value)`
//   fixes a provider's value before its first read (start-up values, fakes in tests).
// - `Family<T, A>` gives one provider per argument (a track index), each with its own cell.
//
// Everything runs on the UI thread; nothing here locks.

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace qm::state {

// Base of every observable object of the app: stores and notifiers say `changed` after a change.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};

class ProviderContainer;
class Ref;

template <class T>
struct Provider {
    std::string name;
    std::function<T(Ref&)> build;
};

template <class T, class A>
struct Family {
    Family(std::string name, std::function<T(Ref&, const A&)> build) : name(std::move(name)), build(std::move(build)) {}
    std::string name;
    std::function<T(Ref&, const A&)> build;

    // The provider of one argument; the same object for equal arguments.
    const Provider<T>& operator()(const A& arg) const {
        auto it = cache_->find(arg);
        if (it == cache_->end()) {
            auto build = this->build;
            it = cache_->emplace(arg, std::make_unique<Provider<T>>(Provider<T>{name, [build, arg](Ref& r) { return build(r, arg); }}))
                     .first;
        }
        return *it->second;
    }

private:
    std::shared_ptr<std::map<A, std::unique_ptr<Provider<T>>>> cache_ = std::make_shared<std::map<A, std::unique_ptr<Provider<T>>>>();
};

namespace detail {

template <class T, class = void>
struct Comparable : std::false_type {};
template <class T>
struct Comparable<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>> : std::true_type {};

template <class T>
bool sameValue(const T& a, const T& b) {
    if constexpr (Comparable<T>::value) return a == b;
    else return false;
}

class CellBase : public Notifier {
public:
    ~CellBase() override { runDisposers(); }
    void runDisposers() {
        auto ds = std::move(disposers_);
        disposers_.clear();
        for (auto it = ds.rbegin(); it != ds.rend(); ++it) (*it)();
    }
    std::vector<std::function<void()>> disposers_;
    std::vector<QMetaObject::Connection> watches_;
    std::function<void()> rebuild_;
};

template <class T>
class Cell : public CellBase {
public:
    const T& value() const { return *value_; }
    bool has() const { return value_ != nullptr; }
    // Replaces the value; tells watchers only when it differs.
    void set(T v) {
        if (value_ && sameValue(*value_, v)) return;
        value_ = std::make_unique<T>(std::move(v));
        Q_EMIT changed();
    }

private:
    std::unique_ptr<T> value_;
};

}  // namespace detail

class Ref {
public:
    template <class T>
    const T& watch(const Provider<T>& p);
    template <class T>
    const T& read(const Provider<T>& p);
    void watchNotifier(Notifier* notifier);
    void onDispose(std::function<void()> fn) { cell_.disposers_.push_back(std::move(fn)); }
    ProviderContainer& container() { return container_; }

private:
    friend class ProviderContainer;
    Ref(ProviderContainer& c, detail::CellBase& cell) : container_(c), cell_(cell) {}
    ProviderContainer& container_;
    detail::CellBase& cell_;
};

class ProviderContainer {
public:
    ProviderContainer() = default;
    ~ProviderContainer() { dispose(); }
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    template <class T>
    const T& read(const Provider<T>& p) {
        return cell(p).value();
    }

    // Calls fn with each new value while context lives; with fireImmediately, once now as well.
    template <class T, class F>
    QMetaObject::Connection listen(const Provider<T>& p, QObject* context, F&& fn, bool fireImmediately = false) {
        auto& c = cell(p);
        auto* cp = &c;
        auto conn = QObject::connect(cp, &Notifier::changed, context, [cp, fn = std::forward<F>(fn)] { fn(cp->value()); });
        if (fireImmediately) fn(c.value());
        return conn;
    }

    // Fixes the value of a provider that has not been read yet.
    template <class T>
    void overrideWith(const Provider<T>& p, T value) {
        if (cells_.count(&p)) throw std::logic_error(p.name + " was read before it was overridden");
        auto c = std::make_unique<detail::Cell<T>>();
        c->set(std::move(value));
        order_.push_back(&p);
        cells_.emplace(&p, std::move(c));
    }

    // The cell of a provider (its Notifier says when the value changed).
    template <class T>
    detail::Cell<T>& cell(const Provider<T>& p) {
        if (auto it = cells_.find(&p); it != cells_.end()) return static_cast<detail::Cell<T>&>(*it->second);
        auto owned = std::make_unique<detail::Cell<T>>();
        auto* c = owned.get();
        c->rebuild_ = [this, c, &p] {
            for (auto& w : c->watches_) QObject::disconnect(w);
            c->watches_.clear();
            c->runDisposers();
            Ref ref(*this, *c);
            c->set(p.build(ref));
        };
        // Build before registering: a recipe that throws leaves no half-made cell behind.
        Ref ref(*this, *c);
        T value = p.build(ref);
        c->set(std::move(value));
        order_.push_back(&p);
        cells_.emplace(&p, std::move(owned));
        return *c;
    }

    // Disposes every provider, the last built first.
    void dispose() {
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            auto node = cells_.extract(*it);
            if (!node.empty()) {
                for (auto& w : node.mapped()->watches_) QObject::disconnect(w);
                node.mapped().reset();
            }
        }
        order_.clear();
    }

private:
    std::map<const void*, std::unique_ptr<detail::CellBase>> cells_;
    std::vector<const void*> order_;
};

template <class T>
const T& Ref::watch(const Provider<T>& p) {
    auto& dep = container_.cell(p);
    auto* self = &cell_;
    cell_.watches_.push_back(QObject::connect(&dep, &Notifier::changed, self, [self] {
        if (self->rebuild_) self->rebuild_();
    }));
    return dep.value();
}

template <class T>
const T& Ref::read(const Provider<T>& p) {
    return container_.cell(p).value();
}

inline void Ref::watchNotifier(Notifier* notifier) {
    auto* self = &cell_;
    cell_.watches_.push_back(QObject::connect(notifier, &Notifier::changed, self, [self] {
        if (self->rebuild_) self->rebuild_();
    }));
}

}  // namespace qm::state
