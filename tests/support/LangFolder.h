// A test that runs inside a fresh working folder holding Lang_XML/, where the
// language manager looks for its files first.
#pragma once

#include "support/QtTestApp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

class LangFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp();
    saved_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.path())));
    QDir().mkpath("Lang_XML");
  }
  void TearDown() override { QDir::setCurrent(saved_); }

  static void Write(const char* name, const QByteArray& bytes) {
    QFile f(QString("Lang_XML/") + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  static void WriteEnglish(const QByteArray& bytes) { Write("lang_en.xml", bytes); }

 private:
  TempDir dir_;
  QString saved_;
};

}  // namespace testsupport
