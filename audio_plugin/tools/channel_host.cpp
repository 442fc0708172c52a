// qm_channel_host: a headless host for one runner plug-in. It loads the plug-in library by
// absolute path, registers it on a channel bus and reads one JSON object per line on standard
// input:
//   {"call": channel, "method": m, "arguments": v}   -> {"reply": v} | {"error": {...}} | {"notImplemented": true}
//   {"listen": channel} / {"cancel": channel}        -> the stream's events as {"event": channel, "value": v}
// Integers stay 64-bit integers and numbers with a fraction doubles, as on the real channels.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/channel_bus.h"

namespace {

using qm::platform::ChannelBus;
using qm::platform::ChannelEnd;
using qm::platform::MethodResult;

QVariant toVariant(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d == static_cast<double>(static_cast<qint64>(d)) && !QString::number(d, 'g', 17).contains('.')) {
      return QVariant::fromValue<qlonglong>(static_cast<qint64>(d));
    }
    return d;
  }
  if (v.isArray()) {
    QVariantList list;
    for (const auto& item : v.toArray()) list << toVariant(item);
    return list;
  }
  if (v.isObject()) {
    QVariantMap map;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), toVariant(it.value()));
    return map;
  }
  return v.toVariant();
}

void print(const QJsonObject& o) {
  std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2 || argv[1][0] != '/') {
    std::cerr << "usage: qm_channel_host /absolute/path/to/plugin.so" << std::endl;
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cerr << "cannot load " << argv[1] << ": " << dlerror() << std::endl;
    return 1;
  }
  using Register = void (*)(ChannelBus*);
  auto entry = reinterpret_cast<Register>(dlsym(library, "QuillmereAudioPluginRegisterWithRegistrar"));
  if (!entry) {
    std::cerr << "no registration function" << std::endl;
    return 1;
  }
  ChannelBus& bus = ChannelBus::instance();
  entry(&bus);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (request.contains("listen") || request.contains("cancel")) {
      const bool listen = request.contains("listen");
      const QString channel = request.value(listen ? "listen" : "cancel").toString();
      if (listen) {
        bus.setHandler(channel, ChannelEnd::app, [channel](const QString&, const QVariant& value) {
          print({{"event", channel}, {"value", QJsonValue::fromVariant(value)}});
          return MethodResult::ok();
        });
      }
      bus.invoke(channel, ChannelEnd::host, listen ? "listen" : "cancel");
      if (!listen) bus.setHandler(channel, ChannelEnd::app, {});
      return;
    }
    const MethodResult r = bus.invoke(request.value("call").toString(), ChannelEnd::host,
                                      request.value("method").toString(), toVariant(request.value("arguments")));
    if (r.kind == MethodResult::Kind::success) {
      print({{"reply", QJsonValue::fromVariant(r.value)}});
    } else if (r.kind == MethodResult::Kind::error) {
      print({{"error", QJsonObject{{"code", r.errorCode}, {"message", r.errorMessage}}}});
    } else {
      print({{"notImplemented", true}});
    }
  });
  return app.exec();
}
