#include "core/background.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/https.h"
#include "core/log.h"
#include "core/matte.h"
#include "core/trust.h"
#include "platform/hardware.h"
#include "support/log_capture.h"
#include "support/onnx_models.h"
#include "support/server.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
namespace bg = core::background;
using testsupport::http_response;
using testsupport::RawRequest;
using testsupport::RawResponse;

namespace {

void put_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

std::string env_of(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Bytes that pass for a model: the ONNX tag byte, then a fixed pseudo-random run.
std::string model_bytes(size_t n, uint32_t seed = 7) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  if (n) out[0] = 0x08;
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  return out;
}

// Every test runs with its own home, application-data and model folders.
class ModelStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp{"background_test"};
  fs::path root = tmp.path(), home, local, models, shipped;
  std::shared_ptr<testsupport::LogCapture> capture = std::make_shared<testsupport::LogCapture>();
  std::optional<std::string> saved_home, saved_local, saved_u2net;
  fs::path saved_matte = core::matte::model_path();

  void SetUp() override {
    home = root / "home";
    local = root / "local";
    models = root / "models";
    shipped = root / "shipped";
    for (auto& d : {home, local, models, shipped}) fs::create_directories(d);
    auto keep = [](const char* n) -> std::optional<std::string> {
      const char* v = std::getenv(n);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    saved_home = keep("HOME");
    saved_local = keep("LOCALAPPDATA");
    saved_u2net = keep("U2NET_HOME");
    put_env("HOME", home.string());
    put_env("LOCALAPPDATA", local.string());
    put_env("U2NET_HOME", models.string());
    restart();
    core::log::get_logger("core.background");
    core::log::add_handler(capture);
  }

  void TearDown() override {
    core::log::remove_handler(capture);
    bg::detail::set_available_providers({});
    bg::detail::set_sleeper({});
    bg::detail::set_free_space({});
    bg::detail::set_mover({});
    platform::hardware::detail::set_memory_source({});
    platform::hardware::detail::set_registry(std::nullopt);
    platform::hardware::detail::set_logical_processors(std::nullopt);
    platform::hardware::detail::set_processor_description(std::nullopt);
    put_env("HOME", saved_home);
    put_env("LOCALAPPDATA", saved_local);
    put_env("U2NET_HOME", saved_u2net);
    bg::detail::start_up();
    core::matte::detail::use_model(saved_matte);
  }

  void restart() {
    bg::detail::start_up();
    core::matte::detail::use_model(shipped / core::matte::MODEL_FILE);
  }

  void cpu_only() {
    bg::detail::set_available_providers(
        [] { return std::vector<std::string>{"CPUExecutionProvider"}; });
  }
  void with_cuda() {
    bg::detail::set_available_providers([] {
      return std::vector<std::string>{"CUDAExecutionProvider", "CPUExecutionProvider"};
    });
  }
};

}  // namespace

// ================================================================================ catalogue

TEST_F(ModelStoreTest, CatalogueTablesHoldTheModelsInOrder) {
  std::vector<std::string> ids;
  for (const auto& m : bg::models()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"birefnet-portrait-fp32", "birefnet-lite-fp32",
                                           "u2net_human_seg", "ben2-base"}));
  ASSERT_EQ(bg::hair_models().size(), 1u);
  EXPECT_EQ(
      bg::hair_models()[0],
      (bg::ModelText{"modnet", "Lite · fast · ~1 sec a photo · 4 GB memory is enough", "25 MB"}));
  EXPECT_EQ(bg::shown_models(), (std::vector<std::string>{"ben2-base", "u2net_human_seg"}));
  EXPECT_EQ(
      bg::download_ids(),
      (std::vector<std::string>{"birefnet-portrait-fp32", "birefnet-lite-fp32", "u2net_human_seg",
                                "ben2-base", "modnet", "birefnet-matting-fp32"}));
  EXPECT_EQ(bg::model_info("ben2-base")->family, "ben_custom");
  EXPECT_EQ(bg::model_info("birefnet-matting-fp32")->family, "birefnet");
  EXPECT_EQ(bg::model_info("u2net_human_seg")->peak_ram_mb, 1200);
  EXPECT_EQ(bg::model_info("birefnet-portrait-fp32")->expected_seconds, 25.0);
  // Nothing that cannot be known here is made up.
  EXPECT_TRUE(bg::mirror().empty());
  EXPECT_FALSE(bg::checksum("ben2-base"));
  EXPECT_EQ(bg::AGENT, std::string(bg::APP_NAME) + " model fetch");
}

TEST_F(ModelStoreTest, NamesAndSizes) {
  // id, model_name, download_size
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"birefnet-portrait-fp32", "Maximum", "928 MB"},
      {"birefnet-lite-fp32", "Balanced", "214 MB"},
      {"u2net_human_seg", "Lite", "168 MB"},
      {"ben2-base", "Pro", "213 MB"},
      {"modnet", "Lite", "25 MB"},
      {"birefnet-matting-fp32", "birefnet-matting-fp32", "?"},
      {"custom", "custom model", "?"},
      {"nonesuch", "nonesuch", "?"},
  };
  for (const auto& [id, name, size] : cases) {
    EXPECT_EQ(bg::model_name(id), name) << id;
    EXPECT_EQ(bg::download_size(id), size) << id;
  }
  bg::set_custom_model("/somewhere/else/shop_model.onnx");
  EXPECT_EQ(bg::model_name("custom"), "shop_model.onnx");
}

TEST_F(ModelStoreTest, LabelsSayWhetherTheFileIsThere) {
  EXPECT_EQ(bg::model_label("ben2-base"),
            "Pro · best edges · ~13 sec a photo · needs 8 GB memory   [⬇ download 213 MB]");
  EXPECT_EQ(bg::model_label("custom"), "custom   [choose a .onnx file]");
  EXPECT_EQ(bg::model_label("modnet"),
            "Lite · fast · ~1 sec a photo · 4 GB memory is enough   [✓ comes with the app]");
  EXPECT_FALSE(bg::model_downloaded("modnet"));
  EXPECT_EQ(bg::model_label("birefnet-matting-fp32"), "birefnet-matting-fp32   [⬇ download ?]");
  // File sizes in MB, halves to even: 167.5 MB -> 168, 168.5 MB -> 168.
  for (auto [bytes, shown] : std::vector<std::pair<uint64_t, std::string>>{
           {175636480, "168"}, {176685056, "168"}, {1048576, "1"}}) {
    std::ofstream(models / "u2net_human_seg.onnx").close();
    fs::resize_file(models / "u2net_human_seg.onnx", bytes);
    EXPECT_EQ(bg::model_label("u2net_human_seg"),
              "Lite · fast · ~2 sec per photo · for 4 GB PCs   [✓ installed · " + shown + " MB]");
  }
  write_file(root / "mine.onnx", "x");
  bg::set_custom_model((root / "mine.onnx").string());
  EXPECT_EQ(bg::model_label("custom"), "custom   [✓ mine.onnx]");
}

TEST_F(ModelStoreTest, ModelFileLooksInTheModelFolderThenTheLegacyFolder) {
  fs::path legacy = home / ".u2net";
  fs::create_directories(legacy);
  EXPECT_EQ(bg::legacy_dir(), legacy.string());
  // In neither: the model folder's path, not downloaded.
  EXPECT_EQ(bg::model_file("ben2-base"), (models / "ben2-base.onnx").string());
  EXPECT_FALSE(bg::model_downloaded("ben2-base"));
  // Only in the legacy folder.
  write_file(legacy / "ben2-base.onnx", "x");
  EXPECT_EQ(bg::model_file("ben2-base"), (legacy / "ben2-base.onnx").string());
  EXPECT_TRUE(bg::model_downloaded("ben2-base"));
  // In both: the model folder wins.
  write_file(models / "ben2-base.onnx", "x");
  EXPECT_EQ(bg::model_file("ben2-base"), (models / "ben2-base.onnx").string());
  // A folder of that name is not a model file.
  fs::create_directories(models / "u2net_human_seg.onnx");
  EXPECT_FALSE(bg::model_downloaded("u2net_human_seg"));
}

TEST_F(ModelStoreTest, HairModelIsTheShippedFileEvenWhenTheModelFolderHasOne) {
  write_file(models / "modnet.onnx", "x");
  EXPECT_EQ(bg::model_file("modnet"), (shipped / core::matte::MODEL_FILE).string());
  EXPECT_FALSE(bg::model_downloaded("modnet"));
  write_file(shipped / core::matte::MODEL_FILE, "x");
  EXPECT_TRUE(bg::model_downloaded("modnet"));
}

TEST_F(ModelStoreTest, IdsOutsideTheCatalogueNeverBecomePaths) {
  for (std::string id : {"nonesuch", "../../etc/passwd", "/tmp/x", "dis_custom", ""}) {
    EXPECT_THROW(bg::model_file(id), core::errors::ValueError) << id;
    EXPECT_FALSE(bg::model_downloaded(id)) << id;
    EXPECT_THROW(bg::ensure_model(id), core::errors::ValueError) << id;
    EXPECT_FALSE(bg::known_model(id)) << id;
  }
}

TEST_F(ModelStoreTest, CustomModelPathIsKeptAsGiven) {
  EXPECT_EQ(bg::model_file("custom"), "");
  EXPECT_FALSE(bg::model_downloaded("custom"));
  EXPECT_EQ(bg::set_custom_model("relative/m.onnx"), "relative/m.onnx");
  EXPECT_EQ(bg::custom_path(), "relative/m.onnx");
  EXPECT_EQ(bg::set_custom_model(std::nullopt), "");
  EXPECT_EQ(bg::set_custom_model(""), "");
}

TEST_F(ModelStoreTest, MattingModelTakesOnlyHairModels) {
  EXPECT_EQ(bg::matting_model(), "modnet");
  EXPECT_EQ(bg::set_matting_model("birefnet-matting-fp32"), "modnet");
  EXPECT_EQ(bg::set_matting_model("ben2-base"), "modnet");
  EXPECT_EQ(bg::set_matting_model("modnet"), "modnet");
}

// ============================================================================== start-up

TEST_F(ModelStoreTest, StartUpTakesU2netHomeUnchanged) {
  fs::path absent = root / "not" / "there";
  put_env("U2NET_HOME", absent.string());
  restart();
  EXPECT_EQ(bg::model_dir(), absent.string());
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_EQ(env_of("U2NET_HOME"), absent.string());
}

TEST_F(ModelStoreTest, StartUpWithEmptyU2netHomeUsesTheDefaultFolder) {
  put_env("U2NET_HOME", "");
  restart();
  EXPECT_EQ(bg::model_dir(), (local / "Quorvel" / "models").string());
  EXPECT_EQ(env_of("U2NET_HOME"), bg::model_dir());
  put_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(bg::default_model_dir(), (home / "Quorvel" / "models").string());
  put_env("LOCALAPPDATA", "");
  EXPECT_EQ(bg::default_model_dir(), (home / "Quorvel" / "models").string());
}

TEST_F(ModelStoreTest, SetModelDirMakesTheFolderAndFollowsIt) {
  // None or empty: the default folder, absolute, created.
  for (std::optional<std::string> p :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    std::string dir = bg::set_model_dir(p);
    EXPECT_EQ(dir, (local / "Quorvel" / "models").string());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(env_of("U2NET_HOME"), dir);
  }
  // "~/..." is inside the home folder; "." and ".." are resolved.
  EXPECT_EQ(bg::set_model_dir("~/shop/models"), (home / "shop" / "models").string());
  EXPECT_EQ(bg::set_model_dir((root / "a" / ".." / "b" / ".").string()), (root / "b").string());
  EXPECT_EQ(bg::model_dir(), (root / "b").string());
}

TEST_F(ModelStoreTest, SetModelDirThatCannotBeMadeChangesNothing) {
  write_file(root / "a_file", "x");
  std::string before = bg::model_dir();
  EXPECT_THROW(bg::set_model_dir((root / "a_file" / "models").string()), core::errors::OSError);
  EXPECT_EQ(bg::model_dir(), before);
  EXPECT_EQ(env_of("U2NET_HOME"), before);
}

TEST_F(ModelStoreTest, LegacyModelsAreMovedOver) {
  fs::path legacy = home / ".u2net";
  // No legacy folder: nothing.
  EXPECT_EQ(bg::migrate_legacy_models(), bg::Migration{});
  fs::create_directories(legacy);
  write_file(legacy / "u2net_human_seg.onnx", "old lite");
  write_file(legacy / "ben2-base.onnx", "old pro");
  write_file(legacy / "BIG.ONNX", "skipped: case counts");
  write_file(legacy / "ben2-base.onnx.77.part", "skipped: a part file");
  write_file(models / "ben2-base.onnx", "new pro");
  bg::Migration m = bg::migrate_legacy_models();
  EXPECT_EQ(m.moved, std::vector<std::string>{"u2net_human_seg.onnx"});
  EXPECT_EQ(m.duplicates, std::vector<std::string>{"ben2-base.onnx"});
  EXPECT_EQ(read_file(models / "u2net_human_seg.onnx"), "old lite");
  EXPECT_FALSE(fs::exists(legacy / "u2net_human_seg.onnx"));
  // Both copies of a duplicate stay.
  EXPECT_EQ(read_file(legacy / "ben2-base.onnx"), "old pro");
  EXPECT_EQ(read_file(models / "ben2-base.onnx"), "new pro");
  EXPECT_TRUE(fs::exists(legacy / "BIG.ONNX"));
  EXPECT_TRUE(fs::exists(legacy / "ben2-base.onnx.77.part"));
  // The legacy folder as the model folder: nothing to do.
  bg::set_model_dir(legacy.string());
  EXPECT_EQ(bg::migrate_legacy_models(), bg::Migration{});
}

// ============================================================================ providers

TEST_F(ModelStoreTest, ProviderListEndsWithTheCpuOnce) {
  // (what the runtime reports, the list we use)
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"CPUExecutionProvider"}, {"CPUExecutionProvider"}},
      {{}, {"CPUExecutionProvider"}},
      {{"CPUExecutionProvider", "CUDAExecutionProvider", "DmlExecutionProvider"},
       {"DmlExecutionProvider", "CUDAExecutionProvider", "CPUExecutionProvider"}},
      {{"ROCMExecutionProvider", "TensorrtExecutionProvider", "CPUExecutionProvider"},
       {"ROCMExecutionProvider", "CPUExecutionProvider"}},
  };
  for (const auto& [reported, want] : cases) {
    bg::detail::set_available_providers([r = reported] { return r; });
    EXPECT_EQ(bg::providers(), want);
    EXPECT_EQ(bg::on_gpu(), want.size() > 1);
  }
}

TEST_F(ModelStoreTest, RealRuntimeHasTheCpu) {
  bg::detail::set_available_providers({});
  auto list = bg::providers();
  EXPECT_EQ(list.back(), "CPUExecutionProvider");
  EXPECT_EQ(std::count(list.begin(), list.end(), "CPUExecutionProvider"), 1);
}

TEST_F(ModelStoreTest, SessionOptionsAreAcceptedForAnyProcessorCount) {
  // ONNX Runtime cannot be asked for the thread counts back; a session built with the options
  // proves that the whole set (no arena, no memory pattern, threads) is accepted, also when the
  // system gives no processor count.
  auto path = testsupport::write_mean_model(root / "m.onnx");
  for (unsigned cores : {16u, 2u, 1u, 0u}) {
    platform::hardware::detail::set_logical_processors(cores);
    Ort::SessionOptions o = bg::session_options();
    EXPECT_NO_THROW(core::runner::Session("x", *core::runner::find_family("dis_custom"),
                                          path.string(), o, {"CPUExecutionProvider"}))
        << cores;
  }
}

// ============================================================================= sessions

TEST_F(ModelStoreTest, ResidentSessionIsReusedAndReplaced) {
  cpu_only();
  auto custom = testsupport::write_mean_model(root / "shop.onnx");
  testsupport::write_mean_model(models / "u2net_human_seg.onnx");
  bg::set_custom_model(custom.string());
  auto a = bg::ensure_model("custom");
  EXPECT_EQ(a->name(), "dis_custom");
  EXPECT_EQ(a->model_path(), custom.string());
  EXPECT_EQ(bg::ensure_model("custom").get(), a.get());
  EXPECT_TRUE(bg::has_session("custom"));
  auto b = bg::ensure_model("u2net_human_seg");
  EXPECT_EQ(b->name(), "u2net_human_seg");
  EXPECT_TRUE(bg::has_session("u2net_human_seg"));
  EXPECT_FALSE(bg::has_session("custom"));
  // A run that still holds the old session keeps it.
  cv::Mat photo(40, 40, CV_8UC3, cv::Scalar::all(100));
  EXPECT_EQ(core::runner::cut_out(photo, *a).size(), photo.size());
  bg::drop_session("ben2-base");  // not resident: nothing changes
  EXPECT_TRUE(bg::has_session("u2net_human_seg"));
  bg::drop_session("u2net_human_seg");
  EXPECT_FALSE(bg::has_session("u2net_human_seg"));
}

TEST_F(ModelStoreTest, SettingTheCustomModelDropsItsSessionEveryTime) {
  cpu_only();
  auto custom = testsupport::write_mean_model(root / "shop.onnx");
  bg::set_custom_model(custom.string());
  bg::ensure_model("custom");
  bg::set_custom_model(custom.string());
  EXPECT_FALSE(bg::has_session("custom"));
  bg::ensure_model("custom");
  bg::set_model_dir((root / "elsewhere").string());
  EXPECT_FALSE(bg::has_session("custom"));
}

TEST_F(ModelStoreTest, MissingCustomFileIsNotTheGraphicsCardsFault) {
  with_cuda();
  try {
    bg::ensure_model("custom");
    FAIL() << "no failure";
  } catch (const core::errors::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("No custom model file at ''"), std::string::npos)
        << e.what();
    EXPECT_TRUE(e.is_not_found());
  }
  EXPECT_FALSE(bg::gpu_failed());
  EXPECT_EQ(capture->messages("core.background", core::log::Level::ERROR),
            std::vector<std::string>{"loading the custom model failed"});
  EXPECT_TRUE(capture->messages("core.background", core::log::Level::WARNING).empty());
  // Only the file's name is ever shown.
  bg::set_custom_model((root / "gone" / "shop.onnx").string());
  try {
    bg::ensure_model("custom");
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(root.string()), std::string::npos) << e.what();
  }
}

TEST_F(ModelStoreTest, BuildFailingOnTheGraphicsCardIsRedoneOnTheCpu) {
  // This runtime has no CUDA: asking for it fails the build like a broken card would.
  with_cuda();
  auto custom = testsupport::write_mean_model(root / "shop.onnx");
  bg::set_custom_model(custom.string());
  EXPECT_TRUE(bg::on_gpu());
  auto s = bg::ensure_model("custom");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->providers(), std::vector<std::string>{"CPUExecutionProvider"});
  EXPECT_TRUE(bg::gpu_failed());
  EXPECT_FALSE(bg::on_gpu());
  EXPECT_EQ(bg::providers(), std::vector<std::string>{"CPUExecutionProvider"});
  EXPECT_EQ(capture->messages("core.background", core::log::Level::ERROR),
            std::vector<std::string>{"loading the custom model failed"});
  auto warnings = capture->messages("core.background", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("GPU unavailable, using the CPU: ")) << warnings[0];
  EXPECT_TRUE(bg::has_session("custom"));
  // A restart tries the card again.
  restart();
  EXPECT_FALSE(bg::gpu_failed());
  EXPECT_TRUE(bg::on_gpu());
}

TEST_F(ModelStoreTest, FailureWithoutAGraphicsCardReachesTheCaller) {
  cpu_only();
  write_file(root / "broken.onnx", "not a model at all");
  bg::set_custom_model((root / "broken.onnx").string());
  EXPECT_THROW(bg::ensure_model("custom"), Ort::Exception);
  EXPECT_EQ(capture->messages("core.background", core::log::Level::ERROR).size(), 1u);
  EXPECT_TRUE(capture->messages("core.background", core::log::Level::WARNING).empty());
  EXPECT_FALSE(bg::has_session("custom"));
}

TEST_F(ModelStoreTest, DropGpuEmptiesTheStore) {
  cpu_only();
  bg::set_custom_model(testsupport::write_mean_model(root / "shop.onnx").string());
  bg::ensure_model("custom");
  bg::drop_gpu("the card fell over");
  EXPECT_FALSE(bg::has_session("custom"));
  EXPECT_TRUE(bg::gpu_failed());
  EXPECT_EQ(capture->messages("core.background", core::log::Level::WARNING),
            std::vector<std::string>{"GPU unavailable, using the CPU: the card fell over"});
}

TEST_F(ModelStoreTest, GpuFaultIsOnlyTheRuntimesOrMemorys) {
  auto as_ptr = [](auto e) { return std::make_exception_ptr(e); };
  EXPECT_TRUE(bg::gpu_may_be_at_fault(as_ptr(Ort::Exception("x", ORT_FAIL))));
  EXPECT_TRUE(bg::gpu_may_be_at_fault(as_ptr(std::bad_alloc())));
  EXPECT_FALSE(bg::gpu_may_be_at_fault(as_ptr(core::errors::OSError(2, "No custom model file"))));
  EXPECT_FALSE(bg::gpu_may_be_at_fault(as_ptr(core::errors::NetworkError("refused"))));
  EXPECT_FALSE(bg::gpu_may_be_at_fault(as_ptr(core::errors::ValueError("bad"))));
}

TEST_F(ModelStoreTest, HairModelHasItsOwnSessionOutsideTheStore) {
  cpu_only();
  bg::set_custom_model(testsupport::write_mean_model(root / "shop.onnx").string());
  bg::ensure_model("custom");
  testsupport::write_mean_model(shipped / core::matte::MODEL_FILE);
  auto m = bg::ensure_model("modnet");
  EXPECT_EQ(m->name(), "modnet-local");
  EXPECT_EQ(m->providers(), std::vector<std::string>{"CPUExecutionProvider"});
  EXPECT_TRUE(bg::has_session("custom"));
  EXPECT_FALSE(bg::has_session("modnet"));
  EXPECT_EQ(bg::ensure_model("modnet").get(), m.get());
  // The file is loaded once: the session is the hair-edge module's own.
  EXPECT_EQ(m->inner(), core::matte::load());
}

TEST(MODNetSession, InputSizeKeepsTheShapeInWholeBlocks) {
  // (photo width x height, fed width x height)
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{1200, 1600}, {512, 672}}, {{32, 41}, {512, 640}},   {{32, 43}, {512, 704}},
      {{1600, 1200}, {672, 512}}, {{512, 512}, {512, 512}}, {{5000, 40}, {64000, 512}},
  };
  for (const auto& [photo, fed] : cases)
    EXPECT_EQ(bg::MODNetSession::input_size(photo), fed) << photo;
}

TEST_F(ModelStoreTest, MODNetMaskComesBackAtThePhotosSizeFromColourAlone) {
  // The mean model's output is the channel mean of the -1..1 input: 0.2 for a 153 grey.
  auto path = testsupport::write_mean_model(root / "modnet.onnx");
  auto s = bg::MODNetSession(path.string(), Ort::SessionOptions(), {"CPUExecutionProvider"});
  cv::Mat rgba(43, 32, CV_8UC4, cv::Scalar(153, 153, 153, 0));
  auto masks = s.predict(rgba);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0].size(), rgba.size());
  EXPECT_EQ(masks[0].at<uint8_t>(20, 16), 51);  // 0.2 x 255, truncated
  // Values outside 0..1 are clipped.
  cv::Mat white(10, 10, CV_8UC3, cv::Scalar::all(255));
  auto bright = bg::MODNetSession(testsupport::write_mean_model(root / "b.onnx", 3.0f).string(),
                                  Ort::SessionOptions(), {"CPUExecutionProvider"});
  EXPECT_EQ(bright.predict(white)[0].at<uint8_t>(5, 5), 255);
}

TEST_F(ModelStoreTest, RealModelCutsOutThePortraitAsTheCustomModel) {
  cpu_only();
  bg::set_custom_model(testsupport::asset("dis_medium.onnx").string());
  auto session = bg::ensure_model("custom");
  cv::Mat bgr = cv::imread(testsupport::asset("astronaut.png").string());
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::Mat out = core::runner::cut_out(rgb, *session);
  ASSERT_EQ(out.size(), rgb.size());
  EXPECT_GT(out.at<cv::Vec4b>(200, 256)[3], 200);  // the face
  EXPECT_LT(out.at<cv::Vec4b>(4, 4)[3], 30);       // top-left corner
  EXPECT_LT(out.at<cv::Vec4b>(4, 507)[3], 30);     // top-right corner
}

// ========================================================================= memory advice

namespace {
constexpr uint64_t MB = 1048576;
constexpr uint64_t GB = 1073741824;
void memory(std::optional<platform::hardware::MemoryStatus> s) {
  platform::hardware::detail::set_memory_source([s] { return s; });
}
}  // namespace

TEST_F(ModelStoreTest, MemoryFallbacksWhenTheSystemCannotSay) {
  memory(std::nullopt);
  EXPECT_EQ(bg::available_ram(), 2147483648ull);
  EXPECT_EQ(bg::total_ram(), 4294967296ull);
  EXPECT_EQ(bg::ram_gb(), 4);
  EXPECT_EQ(bg::best_for_this_pc(), "u2net_human_seg");
  EXPECT_EQ(bg::enough_ram("ben2-base"), (bg::RamCheck{false, 4700, 2048.0}));
  EXPECT_EQ(bg::enough_ram("u2net_human_seg"), (bg::RamCheck{true, 1200, 2048.0}));
}

TEST_F(ModelStoreTest, RamGbRoundsHalvesToEven) {
  const std::vector<std::pair<double, int>> cases = {{0.4, 1}, {15.8, 16}, {6.5, 6}, {7.5, 8}};
  for (auto [gb, want] : cases) {
    memory(platform::hardware::MemoryStatus{static_cast<uint64_t>(gb * GB), GB});
    EXPECT_EQ(bg::ram_gb(), want) << gb;
  }
}

TEST_F(ModelStoreTest, BestModelForThisPcUsesInstalledMemoryWithAMargin) {
  // 6110 MB is 1.3 x the 4700 MB peak of ben2-base.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {6110 * MB, "ben2-base"},
      {6110 * MB - 1, "u2net_human_seg"},
      {1000 * MB, "u2net_human_seg"},
      {32 * GB, "ben2-base"},
  };
  for (const auto& [total, want] : cases) {
    memory(platform::hardware::MemoryStatus{total, 0});
    EXPECT_EQ(bg::best_for_this_pc(), want) << total;
  }
  EXPECT_EQ(bg::default_model(), "u2net_human_seg");
}

TEST_F(ModelStoreTest, EnoughRamLooksAtTheModelThatWillRun) {
  memory(platform::hardware::MemoryStatus{8 * GB, 1200 * MB});
  EXPECT_EQ(bg::enough_ram("u2net_human_seg"), (bg::RamCheck{true, 1200, 1200.0}));
  EXPECT_EQ(bg::enough_ram("custom"), (bg::RamCheck{false, 1500, 1200.0}));
  // Matting on: the hair model's own peak, whatever the base model.
  EXPECT_EQ(bg::enough_ram("birefnet-portrait-fp32", true), (bg::RamCheck{true, 1200, 1200.0}));
}

TEST_F(ModelStoreTest, SuggestionsBetweenTheOfferedModels) {
  memory(platform::hardware::MemoryStatus{4 * GB, GB});
  auto s = bg::suggestion("ben2-base");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->model, "u2net_human_seg");
  EXPECT_EQ(s->sentence,
            "This PC has 4 GB of memory, which is not enough for Pro. Lite works on it, and is "
            "much faster.");
  EXPECT_FALSE(bg::suggestion("u2net_human_seg"));
  memory(platform::hardware::MemoryStatus{1000 * MB, GB});
  EXPECT_EQ(bg::suggestion("ben2-base")->model, "u2net_human_seg");
  memory(platform::hardware::MemoryStatus{16 * GB, GB});
  s = bg::suggestion("u2net_human_seg");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->model, "ben2-base");
  EXPECT_EQ(s->sentence,
            "Pro follows hair and fine edges much more closely than Lite. It takes longer for "
            "every photo, and it needs a 213 MB download once — this PC has the 16 GB of memory "
            "it wants.");
  for (std::string other : {"ben2-base", "custom", "birefnet-lite-fp32", "modnet"})
    EXPECT_FALSE(bg::suggestion(other)) << other;
}

TEST_F(ModelStoreTest, ExpectedSecondsAddsTheLoadTime) {
  EXPECT_EQ(bg::expected_seconds("u2net_human_seg", false, true), 2.0);
  EXPECT_EQ(bg::expected_seconds("u2net_human_seg", false, false), 4.5);
  EXPECT_EQ(bg::expected_seconds("ben2-base", true), 5.0);  // modnet, not resident
  EXPECT_EQ(bg::expected_seconds("custom", false, true), 3.0);
  EXPECT_EQ(bg::expected_seconds("custom"), 5.5);
  cpu_only();
  bg::set_custom_model(testsupport::write_mean_model(root / "shop.onnx").string());
  bg::ensure_model("custom");
  EXPECT_EQ(bg::expected_seconds("custom"), 3.0);
}

// ========================================================================= hardware note

namespace {
const std::string CLASS(bg::detail::DISPLAY_CLASS);
const std::string CPU_KEY = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
}  // namespace

TEST_F(ModelStoreTest, DisplayAdaptersFromTheRegistry) {
  EXPECT_EQ(bg::display_adapter(), "");  // no registry at all
  platform::hardware::detail::set_registry(std::map<std::string, std::string>{});
  EXPECT_EQ(bg::display_adapter(), "");  // no class key
  platform::hardware::detail::set_registry(std::map<std::string, std::string>{
      {CLASS + "\\0001|DriverDesc", "Intel UHD 620"},
      {CLASS + "\\0003|DriverDesc", "NVIDIA T500"},
      {CLASS + "\\0004|DriverDesc", "Intel UHD 620"},
      {CLASS + "\\0005|DriverDesc", ""},
      {CLASS + "\\0008|DriverDesc", "Never read"},
  });
  EXPECT_EQ(bg::display_adapter(), "Intel UHD 620, NVIDIA T500");
}

TEST_F(ModelStoreTest, CpuNameFromTheRegistryOrThePlatform) {
  platform::hardware::detail::set_processor_description("Generic x86_64");
  EXPECT_EQ(bg::cpu_name(), "Generic x86_64");
  platform::hardware::detail::set_registry(std::map<std::string, std::string>{
      {CPU_KEY + "|ProcessorNameString", "  Intel i5-8250U \t"}});
  EXPECT_EQ(bg::cpu_name(), "Intel i5-8250U");
  platform::hardware::detail::set_registry(std::nullopt);
  platform::hardware::detail::set_processor_description("");
  EXPECT_EQ(bg::cpu_name(), "");
}

TEST_F(ModelStoreTest, HardwareNoteLines) {
  cpu_only();
  platform::hardware::detail::set_processor_description("");
  platform::hardware::detail::set_logical_processors(0u);
  EXPECT_EQ(bg::hardware_note(), "CPU: unknown\nRunning on the CPU.");
  platform::hardware::detail::set_logical_processors(8u);
  platform::hardware::detail::set_registry(
      std::map<std::string, std::string>{{CPU_KEY + "|ProcessorNameString", "Intel i5"},
                                         {CLASS + "\\0000|DriverDesc", "Intel UHD 620"}});
  const std::string unused =
      "CPU: Intel i5 (8 threads)\nGraphics card: Intel UHD 620\nRunning on the CPU. This copy "
      "of the app does not use the graphics card.";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bg::hardware_note(), unused);
  EXPECT_EQ(
      capture->messages("core.background", core::log::Level::INFO),
      std::vector<std::string>{"graphics card unused: this build lacks onnxruntime-directml"});
  bg::detail::set_available_providers([] {
    return std::vector<std::string>{"DmlExecutionProvider", "CPUExecutionProvider"};
  });
  EXPECT_EQ(bg::hardware_note(),
            "CPU: Intel i5 (8 threads)\nGraphics card: Intel UHD 620\nRunning on the graphics "
            "card (DirectML) — the fastest way.");
  bg::drop_gpu("test");
  EXPECT_EQ(bg::hardware_note(),
            "CPU: Intel i5 (8 threads)\nGraphics card: Intel UHD 620\nRunning on the CPU: the "
            "graphics card could not finish a photo, so it was switched off for now. Restart the "
            "app to try it again.");
  EXPECT_EQ(bg::gpu_package(), "onnxruntime-directml");
}

TEST(Meminfo, ReadsTotalAndAvailable) {
  auto s = platform::hardware::parse_meminfo(
      "MemTotal:       16318324 kB\nMemFree:         1000 kB\nMemAvailable:   12000000 kB\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_phys, 16318324ull * 1024);
  EXPECT_EQ(s->avail_phys, 12000000ull * 1024);
  EXPECT_FALSE(platform::hardware::parse_meminfo("MemTotal: 5 kB\n"));
  EXPECT_FALSE(platform::hardware::parse_meminfo("MemTotal: x kB\nMemAvailable: 1 kB\n"));
  // This machine answers.
  platform::hardware::detail::set_memory_source({});
  auto real = platform::hardware::memory_status();
  ASSERT_TRUE(real);
  EXPECT_GT(real->total_phys, real->avail_phys);
}

// ============================================================================== downloads

namespace {

constexpr size_t BODY = 1572987;  // a little over one and a half MiB

std::string content_range(size_t start, size_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
         std::to_string(size);
}

// A server that honours an open-ended range the way a good one does.
RawResponse ranged(const RawRequest& r, const std::string& body) {
  std::string range = r.header("range");
  if (range.empty()) return {http_response(200, body)};
  size_t start = std::stoull(range.substr(6));
  if (start >= body.size()) return {http_response(416, "")};
  return {http_response(206, body.substr(start),
                        {{"Content-Range", content_range(start, body.size())}})};
}

// A model padded past the smallest accepted size with a field the parser passes over.
std::string padded_model(std::string model, size_t at_least) {
  size_t pad = at_least > model.size() ? at_least - model.size() : 0;
  model += "\x9a\x06";  // field 99, length-delimited
  size_t n = pad;
  do {
    unsigned char b = n & 0x7f;
    n >>= 7;
    model.push_back(static_cast<char>(n ? (b | 0x80) : b));
  } while (n);
  model += std::string(pad, '\0');
  return model;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void age(const fs::path& p, double seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() -
                             std::chrono::duration_cast<fs::file_time_type::duration>(
                                 std::chrono::duration<double>(seconds)));
}

}  // namespace

class DownloadTest : public ModelStoreTest {
 protected:
  static inline testsupport::TestCa* ca = nullptr;
  std::unique_ptr<testsupport::RawHttpsServer> server;
  std::function<RawResponse(const RawRequest&)> respond;
  std::vector<double> waits;
  std::mutex waits_mutex;
  std::vector<std::pair<uint64_t, uint64_t>> progress_calls;
  bg::Progress progress = [this](uint64_t d, uint64_t t) { progress_calls.emplace_back(d, t); };
  std::string body = model_bytes(BODY);
  fs::path dest;

  static void SetUpTestSuite() { ca = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }

  void SetUp() override {
    ModelStoreTest::SetUp();
    core::trust::detail::set_bundle_path(ca->write_pem(root / "cacert.pem").string());
    core::trust::detail::reset();
    bg::detail::set_sleeper([this](double s) {
      std::lock_guard lock(waits_mutex);
      waits.push_back(s);
    });
    bg::detail::set_free_space([] { return std::optional<uint64_t>(100 * GB); });
    server = std::make_unique<testsupport::RawHttpsServer>(
        *ca, [this](const RawRequest& r) { return respond(r); });
    server->start();
    bg::detail::set_source("u2net_human_seg", server->url("/u2net_human_seg.onnx"));
    dest = models / "u2net_human_seg.onnx";
  }

  void TearDown() override {
    server->stop();
    core::https::detail::set_read_timeout(std::nullopt);
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    ModelStoreTest::TearDown();
  }

  fs::path part() const { return bg::detail::part_file(dest); }
  std::vector<RawRequest> requests() const { return server->requests(); }
};

TEST_F(DownloadTest, FetchesAWholeModel) {
  respond = [&](const RawRequest& r) { return ranged(r, body); };
  EXPECT_EQ(bg::fetch("u2net_human_seg", progress), dest.string());
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(part()));
  ASSERT_EQ(progress_calls.size(), 2u);
  EXPECT_EQ(progress_calls[0], std::make_pair(uint64_t(1048576), uint64_t(BODY)));
  EXPECT_EQ(progress_calls[1], std::make_pair(uint64_t(BODY), uint64_t(BODY)));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].header("user-agent"), "Quorvel model fetch");
  EXPECT_EQ(requests()[0].header("range"), "");
  EXPECT_TRUE(bg::model_downloaded("u2net_human_seg"));
}

TEST_F(DownloadTest, ResumesItsOwnPartFile) {
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest& r) { return ranged(r, body); };
  bg::fetch("u2net_human_seg", progress);
  EXPECT_EQ(read_file(dest), body);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].header("range"), "bytes=600000-");
  ASSERT_FALSE(progress_calls.empty());
  EXPECT_EQ(progress_calls[0], std::make_pair(uint64_t(BODY), uint64_t(BODY)));
}

TEST_F(DownloadTest, WholeAnswerToARangeStartsOver) {
  write_file(part(), std::string(600000, 'z'));
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body)}; };
  bg::fetch("u2net_human_seg", progress);
  EXPECT_EQ(read_file(dest), body);
  EXPECT_EQ(requests()[0].header("range"), "bytes=600000-");
  EXPECT_EQ(progress_calls[0], std::make_pair(uint64_t(1048576), uint64_t(BODY)));
}

TEST_F(DownloadTest, RangeNotSatisfiableDeletesThePartFileAndStartsAgain) {
  write_file(part(), body + "tail");
  respond = [&](const RawRequest& r) { return ranged(r, body); };
  bg::fetch("u2net_human_seg", progress);
  EXPECT_EQ(read_file(dest), body);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0].header("range"), "bytes=" + std::to_string(BODY + 4) + "-");
  EXPECT_EQ(requests()[1].header("range"), "");
  EXPECT_EQ(waits, std::vector<double>{3.0});
  auto infos = capture->messages("core.background", core::log::Level::INFO);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], server->url("/u2net_human_seg.onnx") +
                          " did not answer (HTTP Error 416: Requested Range Not Satisfiable) — "
                          "one more go");
}

TEST_F(DownloadTest, ServiceUnavailableTwiceReachesTheCaller) {
  respond = [&](const RawRequest&) { return RawResponse{http_response(503, "busy")}; };
  try {
    bg::fetch("u2net_human_seg", progress);
    FAIL() << "no failure";
  } catch (const bg::HttpError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_STREQ(e.what(), "HTTP Error 503: Service Unavailable");
  }
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(waits, std::vector<double>{3.0});
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(progress_calls.empty());
}

TEST_F(DownloadTest, FilesThatAreNotModelsAreRefused) {
  // (body, accepted): the ONNX tag byte and at least one MiB.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<html><body>Sign in to continue</body></html>", false},
      {std::string(2 * 1048576, '<'), false},
      {model_bytes(1048576), true},
      {model_bytes(1048575), false},
  };
  for (const auto& [content, accepted] : cases) {
    fs::remove(dest);
    respond = [&](const RawRequest& r) { return ranged(r, content); };
    if (accepted) {
      EXPECT_EQ(bg::fetch("u2net_human_seg"), dest.string());
      EXPECT_EQ(read_file(dest), content);
    } else {
      try {
        bg::fetch("u2net_human_seg");
        ADD_FAILURE() << "accepted " << content.size() << " bytes";
      } catch (const core::errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "Downloaded file is not a usable ONNX model");
      }
      EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_FALSE(fs::exists(part()));
  }
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyOverHttps) {
  write_file(part(), body.substr(0, 300000));
  respond = [&](const RawRequest& r) {
    if (r.target == "/u2net_human_seg.onnx")
      return RawResponse{http_response(302, "", {{"Location", server->url("/real/model.onnx")}})};
    return ranged(r, body);
  };
  bg::fetch("u2net_human_seg");
  EXPECT_EQ(read_file(dest), body);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/real/model.onnx");
  // Both headers go with the request to the new address.
  EXPECT_EQ(seen[1].header("user-agent"), "Quorvel model fetch");
  EXPECT_EQ(seen[1].header("range"), "bytes=300000-");

  fs::remove(dest);
  respond = [&](const RawRequest&) {
    return RawResponse{http_response(302, "", {{"Location", "http://127.0.0.1:9/model.onnx"}})};
  };
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::NetworkError);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, PlainHttpAddressesAreRefused) {
  bg::detail::set_source("u2net_human_seg",
                         "http://127.0.0.1:" + std::to_string(server->port()) + "/m.onnx");
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::ValueError);
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadTest, StreamCutMidwayIsResumedByTheNextTry) {
  const size_t cut = 1200000;
  std::atomic<int> count{0};
  respond = [&](const RawRequest& r) {
    if (count++ == 0) {
      std::string whole = http_response(200, body);
      return RawResponse{whole, whole.size() - body.size() + cut};
    }
    return ranged(r, body);
  };
  bg::fetch("u2net_human_seg", progress);
  EXPECT_EQ(read_file(dest), body);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(waits, std::vector<double>{3.0});
}

TEST_F(DownloadTest, ShortBodyIsNotAcceptedAsComplete) {
  // The server announces the whole length but ends the answer early and cleanly.
  respond = [&](const RawRequest&) {
    std::string whole = http_response(200, body);
    return RawResponse{whole.substr(0, whole.size() - 1000)};
  };
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::NetworkError);
  EXPECT_FALSE(fs::exists(dest));
  // What did arrive stays for a resume.
  EXPECT_EQ(fs::file_size(part()), BODY - 1000);
}

TEST_F(DownloadTest, ConnectionFailingBeforeTheFirstByteKeepsThePartFile) {
  write_file(part(), body.substr(0, 600000));
  bg::detail::set_source("u2net_human_seg",
                         "https://127.0.0.1:" + std::to_string(closed_port()) + "/m.onnx");
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::NetworkError);
  ASSERT_TRUE(fs::exists(part()));
  EXPECT_EQ(fs::file_size(part()), 600000u);
}

TEST_F(DownloadTest, PartialAnswerThatStartsElsewhereIsNotAppended) {
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest& r) {
    if (!r.header("range").empty())  // claims to resume, but sends the file from its start
      return RawResponse{http_response(206, body, {{"Content-Range", content_range(0, BODY)}})};
    return RawResponse{http_response(200, body)};
  };
  bg::fetch("u2net_human_seg");
  EXPECT_EQ(read_file(dest), body);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[1].header("range"), "");
}

TEST_F(DownloadTest, UnannouncedLengthReportsTotalZero) {
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body, {}, true)}; };
  bg::fetch("u2net_human_seg", progress);
  EXPECT_EQ(read_file(dest), body);
  ASSERT_EQ(progress_calls.size(), 2u);
  for (const auto& [done, total] : progress_calls) EXPECT_EQ(total, 0u);
  EXPECT_EQ(progress_calls.back().first, BODY);
}

TEST_F(DownloadTest, StoredDigestAndSizeAreBothChecked) {
  const std::string right = sha256_hex(body);
  // (stored digest, stored size, accepted)
  const std::vector<std::tuple<std::string, uint64_t, bool>> cases = {
      {right, BODY, true},
      {right, BODY + 1, false},
      {std::string(64, '0'), BODY, false},
  };
  respond = [&](const RawRequest& r) { return ranged(r, body); };
  for (const auto& [digest, size, accepted] : cases) {
    fs::remove(dest);
    bg::detail::set_checksum("u2net_human_seg", bg::Checksum{digest, size});
    if (accepted) {
      EXPECT_EQ(bg::fetch("u2net_human_seg"), dest.string());
    } else {
      try {
        bg::fetch("u2net_human_seg");
        ADD_FAILURE() << "accepted";
      } catch (const core::errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "Downloaded file is not the model we expect");
      }
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(part()));
    }
  }
}

TEST_F(DownloadTest, MirrorIsAskedFirstOnlyForModelsWithAStoredDigest) {
  const std::string pub = server->url("/u2net_human_seg.onnx");
  EXPECT_EQ(bg::sources("u2net_human_seg"), std::vector<std::string>{pub});
  bg::detail::set_mirror("https://mirror.example/models//");
  EXPECT_EQ(bg::sources("u2net_human_seg"), std::vector<std::string>{pub});
  bg::detail::set_checksum("u2net_human_seg", bg::Checksum{sha256_hex(body), BODY});
  EXPECT_EQ(bg::sources("u2net_human_seg"),
            (std::vector<std::string>{"https://mirror.example/models/u2net_human_seg.onnx", pub}));
  EXPECT_THROW(bg::sources("custom"), core::errors::ValueError);

  bg::detail::set_mirror(server->url("/mirror/"));
  respond = [&](const RawRequest& r) {
    if (r.target.starts_with("/mirror/")) return RawResponse{http_response(404, "no")};
    return ranged(r, body);
  };
  bg::fetch("u2net_human_seg");
  EXPECT_EQ(read_file(dest), body);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/mirror/u2net_human_seg.onnx");
  const std::string loc = "127.0.0.1:" + std::to_string(server->port());
  EXPECT_EQ(capture->messages("core.background", core::log::Level::WARNING),
            std::vector<std::string>{"model u2net_human_seg: " + loc +
                                     " refused it (HTTP Error 404: Not Found) — trying " + loc});
}

TEST_F(DownloadTest, DiskSpaceIsCheckedBeforeAnyRequest) {
  const uint64_t wanted = 168 * MB;
  // (free bytes, room)
  const std::vector<std::pair<std::optional<uint64_t>, bool>> cases = {
      {2 * wanted, false}, {2 * wanted + 1, true}, {std::nullopt, true}};
  for (const auto& [free, room] : cases) {
    bg::detail::set_free_space([f = free] { return f; });
    EXPECT_EQ(bg::room_for("u2net_human_seg"), room);
  }
  // "?" counts as 256 MiB.
  bg::detail::set_free_space([] { return std::optional<uint64_t>(2 * 268435456ull); });
  EXPECT_FALSE(bg::room_for("birefnet-matting-fp32"));
  bg::detail::set_free_space([] { return std::optional<uint64_t>(2 * wanted); });
  try {
    bg::fetch("u2net_human_seg");
    FAIL() << "no failure";
  } catch (const core::errors::OSError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "There is not enough space on the disk for the Lite model (168 MB)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadTest, TwoDownloadsOfOneModelDoNotOverlap) {
  respond = [&](const RawRequest& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return ranged(r, body);
  };
  std::string a, b;
  std::thread t1([&] { a = bg::fetch("u2net_human_seg"); });
  std::thread t2([&] { b = bg::fetch("u2net_human_seg"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, dest.string());
  EXPECT_EQ(b, dest.string());
  EXPECT_EQ(read_file(dest), body);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DownloadTest, LogLinesCarryNoTokens) {
  bg::detail::set_source("u2net_human_seg", server->url("/u2net_human_seg.onnx?token=s3cret#frag"));
  respond = [&](const RawRequest&) { return RawResponse{http_response(503, "")}; };
  EXPECT_THROW(bg::fetch("u2net_human_seg"), bg::HttpError);
  for (const auto& r : capture->records("core.background")) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(root.string()), std::string::npos) << r.message;
  }
  EXPECT_EQ(bg::detail::loggable_address("https://user:pw@host:8443/a/b.onnx?sig=1#x"),
            "https://host:8443/a/b.onnx");
}

TEST_F(DownloadTest, PartFilesLeftByOtherRunsAreTakenOver) {
  auto other = [&](const std::string& pid, size_t size, double seconds) {
    fs::path p = dest.string() + "." + pid + ".part";
    write_file(p, body.substr(0, size));
    age(p, seconds);
    return p;
  };
  // Too fresh (59 s), too small, and the largest old one.
  auto fresh = other("111", 1400000, 59);
  auto small = other("222", 1048575, 600);
  auto big = other("333", 1300000, 60.5);
  auto mid = other("444", 1100000, 600);
  bg::detail::adopt_part(dest, part());
  EXPECT_EQ(fs::file_size(part()), 1300000u);
  EXPECT_FALSE(fs::exists(big));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(small));
  EXPECT_TRUE(fs::exists(mid));
  EXPECT_EQ(capture->messages("core.background", core::log::Level::INFO),
            std::vector<std::string>{"carrying on a download of u2net_human_seg.onnx from 1 MB"});
  // With a part file of our own, nothing else is taken.
  bg::detail::adopt_part(dest, part());
  EXPECT_TRUE(fs::exists(mid));
  // Only files under a MiB: none taken.
  fs::remove(part());
  fs::remove(mid);
  fs::remove(fresh);
  bg::detail::adopt_part(dest, part());
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, OfEqualPartFilesTheFirstListedIsTaken) {
  for (std::string pid : {"501", "502", "503"}) {
    fs::path p = dest.string() + "." + pid + ".part";
    write_file(p, body.substr(0, 1048576));
    age(p, 120);
  }
  std::string first;
  for (const auto& e : fs::directory_iterator(models))
    if (e.path().string().ends_with(".part")) {
      first = e.path().string();
      break;
    }
  bg::detail::adopt_part(dest, part());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(part()));
}

TEST_F(DownloadTest, OldPartFilesAreSweptButNeverOurOwn) {
  fs::path old = dest.string() + ".900.part";
  fs::path recent = dest.string() + ".901.part";
  write_file(old, "x");
  write_file(recent, "x");
  write_file(part(), "x");
  age(old, 3601);
  age(recent, 3599);
  age(part(), 7200);
  bg::detail::sweep_parts(dest);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(part()));
}

TEST_F(DownloadTest, HeldTargetIsTriedSixTimesThenGivenUp) {
  write_file(part(), body);
  int tries = 0;
  bg::detail::set_mover([&](const fs::path&, const fs::path& to) {
    ++tries;
    throw core::errors::OSError::from_errno(EACCES, to.string());
  });
  try {
    bg::detail::put_in_place(part(), dest);
    FAIL() << "no failure";
  } catch (const core::errors::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("The AI model downloaded but could not be put in place"),
              std::string::npos);
    EXPECT_THROW(std::rethrow_if_nested(e), core::errors::OSError);
  }
  EXPECT_EQ(tries, 6);
  EXPECT_EQ(waits, std::vector<double>(6, 0.5));
  EXPECT_FALSE(fs::exists(part()));
  auto warnings = capture->messages("core.background", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_TRUE(warnings[0].starts_with("the model file is held, try 1 of 6: ")) << warnings[0];
}

TEST_F(DownloadTest, TargetPlacedByAnotherCopyIsAccepted) {
  write_file(part(), body);
  write_file(dest, body);
  bg::detail::set_mover([&](const fs::path&, const fs::path& to) {
    throw core::errors::OSError::from_errno(EACCES, to.string());
  });
  bg::detail::put_in_place(part(), dest);
  EXPECT_TRUE(fs::exists(part()));
  EXPECT_EQ(capture->messages("core.background", core::log::Level::INFO),
            std::vector<std::string>{"u2net_human_seg.onnx was put in place by another copy"});
}

TEST_F(DownloadTest, EnsureModelDownloadsAMissingModelFirst) {
  cpu_only();
  std::string model = padded_model(testsupport::mean_model_bytes(), 1100000);
  respond = [&](const RawRequest& r) { return ranged(r, model); };
  auto s = bg::ensure_model("u2net_human_seg", progress);
  EXPECT_EQ(s->name(), "u2net_human_seg");
  EXPECT_EQ(s->model_path(), dest.string());
  ASSERT_FALSE(progress_calls.empty());
  EXPECT_EQ(progress_calls.back().first, model.size());
  cv::Mat photo(50, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_EQ(core::runner::cut_out(photo, *s).size(), photo.size());
}

TEST_F(DownloadTest, FailedDownloadNeverSwitchesTheGraphicsCardOff) {
  with_cuda();
  respond = [&](const RawRequest&) { return RawResponse{http_response(503, "")}; };
  EXPECT_THROW(bg::ensure_model("u2net_human_seg"), bg::HttpError);
  EXPECT_FALSE(bg::gpu_failed());
  EXPECT_TRUE(bg::on_gpu());
  EXPECT_EQ(requests().size(), 2u);  // one fetch, two tries; no second round
  EXPECT_EQ(capture->messages("core.background", core::log::Level::ERROR),
            std::vector<std::string>{"loading the u2net_human_seg model failed"});
}

TEST_F(DownloadTest, ModelWithoutAKnownAddressFailsPlainly) {
  bg::detail::set_source("u2net_human_seg", "");
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::NetworkError);
}

TEST_F(DownloadTest, ContentLengthThatIsNotANumberLeavesThePartFileAlone) {
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest&) {
    return RawResponse{"HTTP/1.1 206 Test\r\nContent-Range: " + content_range(600000, BODY) +
                       "\r\nContent-Length: 97x\r\nConnection: close\r\n\r\n" +
                       body.substr(600000)};
  };
  EXPECT_ANY_THROW(bg::fetch("u2net_human_seg"));
  EXPECT_EQ(read_file(part()), body.substr(0, 600000));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, MalformedContentRangeIsAFailedAttemptLikeAnyOther) {
  // Each answer claims to resume; none can be read. The next try starts over from the first byte.
  const std::vector<std::string> ranges = {
      "bytes " + std::string(30000, '7') + "-" + std::to_string(BODY - 1) + "/" +
          std::to_string(BODY),
      "bytes 12345678901234567890123456-" + std::to_string(BODY - 1) + "/" + std::to_string(BODY),
      "bytes 600000-" + std::string(30000, ' ') + "/" + std::to_string(BODY),
      "bytes six-hundred-thousand/all",
  };
  for (const auto& range : ranges) {
    fs::remove(dest);
    write_file(part(), body.substr(0, 600000));
    std::atomic<int> count{0};
    respond = [&](const RawRequest& r) {
      ++count;
      if (!r.header("range").empty())
        return RawResponse{http_response(206, body.substr(600000), {{"Content-Range", range}})};
      return RawResponse{http_response(200, body)};
    };
    EXPECT_EQ(bg::fetch("u2net_human_seg"), dest.string()) << range.substr(0, 40);
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(count.load(), 2);
  }
}

TEST_F(DownloadTest, DownloadStopsAtTheStoredSize) {
  // A server streaming far more than the model's stored size, without announcing a length.
  bg::detail::set_checksum("u2net_human_seg", bg::Checksum{sha256_hex(body), BODY});
  const std::string flood = body + std::string(24 * 1048576, '\x08');
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, flood, {}, true)}; };
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::https::TooLarge);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, StoredSizeCountsTheWholeFileOfAResume) {
  bg::detail::set_checksum("u2net_human_seg", bg::Checksum{sha256_hex(body), BODY});
  // A resumed answer and a whole answer to a range both fit the stored size.
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest& r) { return ranged(r, body); };
  EXPECT_EQ(bg::fetch("u2net_human_seg"), dest.string());
  fs::remove(dest);
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body)}; };
  EXPECT_EQ(bg::fetch("u2net_human_seg"), dest.string());
  EXPECT_EQ(read_file(dest), body);
  EXPECT_EQ(requests().size(), 2u);
  // A resume that would carry the file past it is stopped.
  fs::remove(dest);
  write_file(part(), body.substr(0, 600000));
  respond = [&](const RawRequest& r) { return ranged(r, body + "extra"); };
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::https::TooLarge);
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, DownloadStopsAtACeilingFromTheSizeText) {
  // (model, ceiling): the stored size wins; else one and a half times the size text; "?" 2 GiB.
  EXPECT_EQ(bg::detail::size_ceiling("u2net_human_seg"), 252ull * 1048576);
  EXPECT_EQ(bg::detail::size_ceiling("birefnet-portrait-fp32"), 1392ull * 1048576);
  EXPECT_EQ(bg::detail::size_ceiling("birefnet-matting-fp32"), 2147483648ull);
  bg::detail::set_checksum("ben2-base", bg::Checksum{std::string(64, '0'), 5000});
  EXPECT_EQ(bg::detail::size_ceiling("ben2-base"), 5000u);

  // An announced length past the ceiling is refused before a byte is written.
  const std::string head =
      "HTTP/1.1 200 Test\r\nContent-Length: " + std::to_string(300ull * 1048576) +
      "\r\nConnection: close\r\n\r\n";
  respond = [&](const RawRequest&) { return RawResponse{head + body}; };
  EXPECT_THROW(bg::fetch("u2net_human_seg", progress), core::https::TooLarge);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(progress_calls.empty());
}

TEST_F(DownloadTest, DripIsCutLikeAStall) {
  // Two bytes every half second: alive, but far below any useful speed. The read window is cut
  // to two seconds here; the real one is a minute.
  core::https::detail::set_read_timeout(2);
  respond = [&](const RawRequest&) {
    std::string whole = http_response(200, body);
    RawResponse r{whole, whole.size() - body.size() + 80};
    r.piece = 2;
    r.pause = std::chrono::milliseconds(500);
    return r;
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(bg::fetch("u2net_human_seg"), core::errors::NetworkError);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  core::https::detail::set_read_timeout(std::nullopt);
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(ModelStoreTest, SettingsReadOnWorkerThreadsAreAlwaysWhole) {
  // The interface thread changes the settings while workers read them: every value read is one
  // that was set, never a mixture.
  const std::string a = (root / "folder_a").string(), b = (root / "folder_b_longer_name").string();
  const std::string ca = "/x/a.onnx", cb = "/y/some/much/longer/b.onnx";
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        std::string d = bg::model_dir(), c = bg::custom_path();
        if (d != a && d != b && d != models.string()) ++bad;
        if (c != ca && c != cb && !c.empty()) ++bad;
        std::string f = bg::model_file("ben2-base");
        if (!f.ends_with("/ben2-base.onnx")) ++bad;
      }
    });
  for (int i = 0; i < 200; ++i) {
    bg::set_model_dir(i % 2 ? a : b);
    bg::set_custom_model(i % 2 ? ca : cb);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(ModelStoreTest, OverlappingBuildsLeaveOneResidentSession) {
  cpu_only();
  testsupport::write_mean_model(models / "u2net_human_seg.onnx");
  bg::set_custom_model(testsupport::write_mean_model(root / "shop.onnx").string());
  std::thread t1([] {
    for (int i = 0; i < 5; ++i) bg::ensure_model("custom");
  });
  std::thread t2([] {
    for (int i = 0; i < 5; ++i) bg::ensure_model("u2net_human_seg");
  });
  t1.join();
  t2.join();
  EXPECT_EQ(int(bg::has_session("custom")) + int(bg::has_session("u2net_human_seg")), 1);
}
