// A window that drags files, as a file manager does, for the end-to-end
// tests: a press of the left button in it starts a drag of the files named
// on the command line (text/uri-list). When the drag ends it prints "copy"
// when a target took the files and "ignored" when none did, then waits for
// the next press.
//   plenova-dragsource [--at X,Y] FILE...
#include <QApplication>
#include <QCommandLineParser>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource final : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("plenova-dragsource"));
    setFixedSize(160, 100);
    setAutoFillBackground(true);
    setPalette(QPalette(Qt::darkGreen));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    const Qt::DropAction result = drag->exec(Qt::CopyAction);
    std::printf("%s\n", result == Qt::IgnoreAction ? "ignored" : "copy");
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Drags files into other windows");
  parser.addHelpOption();
  const QCommandLineOption at("at", "where the window's top-left corner goes", "x,y", "0,0");
  parser.addOption(at);
  parser.addPositionalArgument("files", "the files to drag", "FILE...");
  parser.process(app);
  QList<QUrl> urls;
  for (const QString& name : parser.positionalArguments())
    urls << QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath());
  if (urls.isEmpty()) {
    std::fputs(qPrintable(parser.helpText()), stderr);
    return 2;
  }
  const QStringList corner = parser.value(at).split(QLatin1Char(','));
  DragSource window(urls);
  window.move(corner.value(0).toInt(), corner.value(1).toInt());
  window.show();
  return app.exec();
}
