// SPDX-License-Identifier: Apache-2.0
// A plugin that declares itself Qt's "wayland" platform in its metadata and implements nothing:
// the display check reads plugins by their metadata, so this stands in for a Wayland plugin.

#include <QtCore/QObject>

class FakeWaylandPlatform : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "fake_wayland_platform.json")
};

#include "fake_wayland_platform.moc"
