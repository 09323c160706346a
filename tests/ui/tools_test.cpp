// The tool list: which names it knows, and the window it finds for each, with a tool module
// registered by this test binary the way a module linked into the program registers itself.

#include "ui/tools.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "support/log_capture.h"
#include "ui/tools/base.h"

namespace tools = ui::tools;

namespace pdfdemo {

// Stands in for a tool module that this build carries.
class PdfToolsWindow : public tools::base::ToolWindow {
  Q_OBJECT
 public:
  using ToolWindow::ToolWindow;
  QString TITLE() const override { return QStringLiteral("PDF Tools"); }
};

const tools::Registration registered{"ui.tools.pdf_tools", "PdfToolsWindow", [](QWidget* parent) {
                                       return tools::base::ToolWindow::make<PdfToolsWindow>(parent);
                                     }};
// A module that is present but holds another class than the list names.
const tools::Registration wrong_class{"ui.tools.docsize", "SomethingElse",
                                      [](QWidget* parent) -> tools::base::ToolWindow* {
                                        return new tools::base::ToolWindow(parent);
                                      }};
// A module whose window needs a part this build lacks.
const tools::Registration needs_more{"ui.tools.optimizer", "OptimizerWindow",
                                     [](QWidget*) -> tools::base::ToolWindow* {
                                       throw tools::ModuleMissing("No module named 'ui.sizer'");
                                     }};

}  // namespace pdfdemo

namespace {

std::vector<std::string> info_lines(const testsupport::LogCapture& cap) {
  return cap.messages("ui.tools", core::log::Level::INFO);
}

}  // namespace

TEST(ToolList, AvailableAnswersForTheListedNamesExactly) {
  for (const auto& e : tools::WINDOWS) {
    EXPECT_TRUE(tools::available(QString::fromUtf8(e.name.data(), qsizetype(e.name.size()))));
  }
  for (const char* other : {"pdf tools", "", "PDF Tools ", "File Converter"}) {
    EXPECT_FALSE(tools::available(other)) << other;
  }
  EXPECT_EQ(tools::WINDOWS[0].name, "Photo & Signature Optimizer");
  EXPECT_EQ(tools::WINDOWS[3].window_class, "AutoCropWindow");
}

TEST(ToolList, AToolWhoseModuleIsNotInThisBuildGivesNoneWithOneLine) {
  testsupport::ScopedLogCapture cap("ui.tools");
  EXPECT_EQ(tools::window_for("Document Auto Crop"), nullptr);
  EXPECT_EQ(info_lines(*cap),
            (std::vector<std::string>{"Document Auto Crop is not in this build"}));
  // Also when the module is there but something its window needs is not.
  cap->clear();
  EXPECT_EQ(tools::window_for("Photo & Signature Optimizer"), nullptr);
  EXPECT_EQ(info_lines(*cap),
            (std::vector<std::string>{"Photo & Signature Optimizer is not in this build"}));
}

TEST(ToolList, AnUnlistedNameGivesNoneAndItsRepr) {
  testsupport::ScopedLogCapture cap("ui.tools");
  EXPECT_EQ(tools::window_for("pdf tools"), nullptr);
  EXPECT_EQ(tools::window_for("Kid's tool"), nullptr);
  EXPECT_EQ(info_lines(*cap), (std::vector<std::string>{"no window for tool 'pdf tools'",
                                                        "no window for tool \"Kid's tool\""}));
}

TEST(ToolList, APresentToolGivesANewBuiltWindowOwnedByTheParentEachTime) {
  QWidget parent;
  tools::base::ToolWindow* a = tools::window_for("PDF Tools", &parent);
  tools::base::ToolWindow* b = tools::window_for("PDF Tools", &parent);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->parent(), &parent);
  EXPECT_EQ(b->parent(), &parent);
  EXPECT_EQ(a->windowTitle(), "PDF Tools");
  EXPECT_NE(a->run_btn, nullptr);
  EXPECT_FALSE(a->isVisible());
}

TEST(ToolList, AModuleWithoutTheClassReachesTheCaller) {
  EXPECT_THROW(tools::window_for("Document Size Optimizer"), core::errors::Error);
}

TEST(PyRepr, QuotesAndEscapesAsPythonDoes) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"pdf tools", "'pdf tools'"},
           {"", "''"},
           {"Kid's", "\"Kid's\""},
           {"both ' and \"", "'both \\' and \"'"},
           {"a\\b", "'a\\\\b'"},
           {"x\ny\tz\r", "'x\\ny\\tz\\r'"},
           {"\x01\x7f", "'\\x01\\x7f'"},
           {"caf\u00e9 \u09ac", "'caf\u00e9 \u09ac'"},
           {"\u00a0\u200b\u2028", "'\\xa0\\u200b\\u2028'"},
       }) {
    EXPECT_EQ(tools::detail::py_repr(QString::fromUtf8(c.in)), c.out) << c.in;
  }
}

#include "tools_test.moc"
