#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include "QtTestApp.h"
#include "QtTranslations.h"

namespace {

// Qt's own texts read in Russian like the rest of a program once the translations are in.
TEST(QtTranslations, StandardButtonsAndFileDialogsReadInRussian)
{
    TestApp();
    ASSERT_TRUE(platform::InstallQtTranslations());
    EXPECT_TRUE(platform::InstallQtTranslations());  // a second call finds them in place
    QMessageBox box(QMessageBox::Question, "?", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString::fromUtf8("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Нет"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QString::fromUtf8("Отмена"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* name = dialog.findChild<QLabel*>("fileNameLabel");
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->text().contains("File name")) << name->text().toStdString();
}

}  // namespace
