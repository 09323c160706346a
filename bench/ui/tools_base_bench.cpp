// The drag-out preview's read of a made picture on the interface thread: a camera's 24-megapixel
// JPEG read whole as a pixmap and then scaled, against the read at the preview's size.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/codecs.h"
#include "core/image.h"
#include "ui/tools/base.h"

namespace {

namespace fs = std::filesystem;

// The real portrait enlarged to 6000 x 4000 and written as a quality-92 JPEG (made once).
const fs::path& big_jpeg() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "quorvel_bench_24mp.jpg";
    const cv::Mat photo = core::image::to_rgb(
        core::codecs::read_image(fs::path(QUORVEL_TESTDATA) / "grace_hopper.jpg"));
    const cv::Mat big = core::image::resize(photo, {6000, 4000});
    core::codecs::JpegOptions opt;
    opt.quality = 92;
    const auto bytes = core::codecs::encode_jpeg(big, opt);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

void BM_PreviewWholePixmapThenScale24MpJpeg(benchmark::State& state) {
  const QString path = QString::fromStdString(big_jpeg().string());
  for (auto _ : state) {
    const QPixmap whole(path);
    benchmark::DoNotOptimize(whole.scaled(ui::tools::base::PREVIEW_PX, ui::tools::base::PREVIEW_PX,
                                          Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}
BENCHMARK(BM_PreviewWholePixmapThenScale24MpJpeg)->Unit(benchmark::kMillisecond);

void BM_PreviewReadAtPreviewSize24MpJpeg(benchmark::State& state) {
  for (auto _ : state) {
    const QImage small =
        ui::tools::base::detail::preview_image(big_jpeg(), ui::tools::base::PREVIEW_PX);
    benchmark::DoNotOptimize(QPixmap::fromImage(small));
  }
}
BENCHMARK(BM_PreviewReadAtPreviewSize24MpJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
