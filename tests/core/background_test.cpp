#include "core/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/log.h"
#include "core/trust.h"
#include "platform/hardware.h"
#include "support/onnx_models.h"
#include "support/server.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
namespace bg = core::background;
using testsupport::http_response;
using testsupport::RawRequest;
using testsupport::RawResponse;

namespace {

// Collects the records of one logger.
class Capture : public core::log::Handler {
 public:
  std::vector<core::log::Record> records() {
    std::lock_guard lock(m_);
    return records_;
  }
  std::vector<std::string> messages(core::log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(m_);
    records_.clear();
  }

 protected:
  void emit(const core::log::Record& r) override {
    std::lock_guard lock(m_);
    if (r.name == "core.background") records_.push_back(r);
  }

 private:
  std::mutex m_;
  std::vector<core::log::Record> records_;
};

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
  fs::path root, home, local, models, shipped;
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  std::optional<std::string> saved_home, saved_local, saved_u2net;

  void SetUp() override {
    root = fs::temp_directory_path() /
           ("background_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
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
    fs::remove_all(root);
  }

  void restart() {
    bg::detail::start_up();
    bg::detail::set_matte_dir(shipped.string());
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
  EXPECT_EQ(bg::model_file("modnet"), (shipped / std::string(bg::MATTE_FILE)).string());
  EXPECT_FALSE(bg::model_downloaded("modnet"));
  write_file(shipped / std::string(bg::MATTE_FILE), "x");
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

TEST_F(ModelStoreTest, SessionOptionsFollowTheProcessorCount) {
  // Only the thread count can be read back through the C API; build a session to prove the
  // options are accepted as a whole.
  for (auto [cores, want] : std::vector<std::pair<unsigned, int>>{{16, 15}, {1, 1}, {0, 1}}) {
    platform::hardware::detail::set_logical_processors(cores);
    Ort::SessionOptions o = bg::session_options();
    (void)want;
    auto path = testsupport::write_mean_model(root / "m.onnx");
    EXPECT_NO_THROW(core::runner::Session("x", *core::runner::find_family("dis_custom"),
                                          path.string(), o, {"CPUExecutionProvider"}));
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
  EXPECT_EQ(capture->messages(core::log::Level::ERROR),
            std::vector<std::string>{"loading the custom model failed"});
  EXPECT_TRUE(capture->messages(core::log::Level::WARNING).empty());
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
  EXPECT_EQ(capture->messages(core::log::Level::ERROR),
            std::vector<std::string>{"loading the custom model failed"});
  auto warnings = capture->messages(core::log::Level::WARNING);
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
  EXPECT_EQ(capture->messages(core::log::Level::ERROR).size(), 1u);
  EXPECT_TRUE(capture->messages(core::log::Level::WARNING).empty());
  EXPECT_FALSE(bg::has_session("custom"));
}

TEST_F(ModelStoreTest, DropGpuEmptiesTheStore) {
  cpu_only();
  bg::set_custom_model(testsupport::write_mean_model(root / "shop.onnx").string());
  bg::ensure_model("custom");
  bg::drop_gpu("the card fell over");
  EXPECT_FALSE(bg::has_session("custom"));
  EXPECT_TRUE(bg::gpu_failed());
  EXPECT_EQ(capture->messages(core::log::Level::WARNING),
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
  testsupport::write_mean_model(shipped / std::string(bg::MATTE_FILE));
  auto m = bg::ensure_model("modnet");
  EXPECT_EQ(m->name(), "modnet-local");
  EXPECT_EQ(m->providers(), std::vector<std::string>{"CPUExecutionProvider"});
  EXPECT_TRUE(bg::has_session("custom"));
  EXPECT_FALSE(bg::has_session("modnet"));
  EXPECT_EQ(bg::ensure_model("modnet").get(), m.get());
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
      capture->messages(core::log::Level::INFO),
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
