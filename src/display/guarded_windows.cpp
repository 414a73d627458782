// SPDX-License-Identifier: Apache-2.0
#include "display/guarded_windows.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace stirwatch {
namespace {

// The handler in place before the QtFatalExit that lives, if any.
std::atomic<QtMessageHandler> previousHandler{nullptr};
std::atomic<const char*> endingMessage{nullptr};
std::atomic<int> endingStatus{0};

[[noreturn]] void endWith(const char* message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::_Exit(endingStatus.load());
}

// Qt's wayland platform ends the process itself, with _exit(), right after saying this.
bool waylandGone(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The Wayland connection"));
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool ends = type == QtFatalMsg || waylandGone(type, message);
  const QtMessageHandler previous = previousHandler.load();
  if (previous != nullptr) previous(type == QtFatalMsg ? QtCriticalMsg : type, context, message);
  if (ends) endWith(endingMessage.load());  // Qt aborts once a fatal message returns from here
}

}  // namespace

QtFatalExit::QtFatalExit(const char* message, int status) {
  endingStatus.store(status);
  endingMessage.store(message);
  previousHandler.store(qInstallMessageHandler(onQtMessage));
}

QtFatalExit::~QtFatalExit() {
  qInstallMessageHandler(previousHandler.exchange(nullptr));
}

}  // namespace stirwatch
