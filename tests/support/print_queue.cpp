// Start-up of the CUPS PDF queues for print tests, and the bounded wait for a landed PDF.

#include "support/print_queue.h"

#include <poppler-document.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

// Runs a program with arguments (no shell); true on exit status 0.
bool run(const QString& program, const QStringList& args, QString* out = nullptr,
         int timeout_ms = 20000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(5000)) return false;
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(2000);
    return false;
  }
  if (out) *out = QString::fromLocal8Bit(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool scheduler_running() {
  QString out;
  return run("lpstat", {"-r"}, &out, 5000) && out.contains("scheduler is running") &&
         !out.contains("not running");
}

bool queue_exists(const char* name) { return run("lpstat", {"-p", name}, nullptr, 5000); }

const char* PPD_MODEL = "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd";

std::string set_up() {
  if (!scheduler_running()) {
    // Another test process may be starting it at the same moment: its answer does not matter,
    // only whether the scheduler comes up.
    const bool started = run("cupsd", {});
    QElapsedTimer t;
    t.start();
    while (!scheduler_running()) {
      if (t.elapsed() > 10000)
        return started ? "cupsd did not come up" : "cupsd could not be started";
      QThread::msleep(100);
    }
  }
  if (!queue_exists(PDF_QUEUE)) {
    QString out;
    if (!run("lpadmin", {"-p", PDF_QUEUE, "-E", "-v", "cups-pdf:/", "-m", PPD_MODEL}, &out)) {
      return "the queue " + std::string(PDF_QUEUE) + " could not be added: " + out.toStdString();
    }
  }
  if (!queue_exists(INSET_QUEUE)) {
    // A copy of the PDF queue's PPD whose A4 printable area stops INSET_PT short of every edge.
    std::ifstream in("/etc/cups/ppd/" + std::string(PDF_QUEUE) + ".ppd");
    if (!in) return "the PPD of " + std::string(PDF_QUEUE) + " cannot be read";
    std::stringstream text;
    text << in.rdbuf();
    std::string ppd = text.str();
    const std::string from = "*ImageableArea A4/A4: \"0 0 595 842\"";
    const auto at = ppd.find(from);
    if (at == std::string::npos) return "the PPD has no A4 printable area to inset";
    const int i = static_cast<int>(INSET_PT);
    ppd.replace(at, from.size(),
                "*ImageableArea A4/A4: \"" + std::to_string(i) + " " + std::to_string(i) + " " +
                    std::to_string(595 - i) + " " + std::to_string(842 - i) + "\"");
    const std::string copy = "/tmp/" + std::string(INSET_QUEUE) + ".ppd";
    std::ofstream(copy) << ppd;
    QString out;
    const bool ok = run(
        "lpadmin",
        {"-p", INSET_QUEUE, "-E", "-v", "cups-pdf:/", "-P", QString::fromStdString(copy)}, &out);
    std::remove(copy.c_str());
    if (!ok)
      return "the queue " + std::string(INSET_QUEUE) + " could not be added: " + out.toStdString();
  }
  return {};
}

bool complete_pdf(const std::filesystem::path& p) {
  // A file still being written is expected while waiting: keep Poppler's complaints quiet.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(p.string()));
  return doc && !doc->is_locked() && doc->pages() > 0;
}

std::filesystem::path find_pdf(const std::string& doc_name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pdf_folder(), ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(doc_name, 0) == 0 && e.path().extension() == ".pdf") return e.path();
  }
  return {};
}

}  // namespace

std::string print_queues_ready() {
  static const std::string why = set_up();
  return why;
}

std::filesystem::path pdf_folder() {
  const passwd* pw = getpwuid(getuid());
  const std::filesystem::path home = pw && pw->pw_dir ? pw->pw_dir : "/root";
  return home / "PDF";
}

std::string unique_doc_name(const std::string& stem) {
  static std::atomic<int> n{0};
  return "quorvel_" + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(QDateTime::currentMSecsSinceEpoch()) + "_" + std::to_string(++n);
}

std::filesystem::path wait_for_pdf(const std::string& doc_name, std::chrono::milliseconds timeout) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeout.count()) {
    const auto p = find_pdf(doc_name);
    // cups-pdf writes the file in place: wait until Poppler reads it whole.
    if (!p.empty() && complete_pdf(p)) {
      QThread::msleep(200);
      if (complete_pdf(p)) return p;
    }
    QCoreApplication::processEvents();
    QThread::msleep(100);
  }
  return {};
}

bool no_pdf_lands(const std::string& doc_name, std::chrono::milliseconds quiet) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < quiet.count()) {
    if (!find_pdf(doc_name).empty()) return false;
    QThread::msleep(100);
  }
  return true;
}

}  // namespace testsupport
