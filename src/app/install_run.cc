#include "app/install_run.h"

#include <chrono>
#include <optional>

#include "app/flag_set.h"
#include "app/result_file.h"
#include "app/run_log.h"
#include "base/context.h"
#include "base/format.h"
#include "base/strings.h"
#include "core/handover_check.h"
#include "core/options.h"
#include "core/package_fetch.h"
#include "core/progress_bridge.h"
#include "core/staged_replace.h"
#include "core/version_rules.h"
#include "deployment.h"

namespace ks {
namespace {

constexpr auto kRunDeadline = std::chrono::minutes(90);

const char* const kMsgHost = "Для Korvanta Launcher нужна 64-битная Windows 10 или 11.";
const char* const kMsgDownload =
    "Не удалось скачать Korvanta Launcher. Проверьте подключение к интернету и "
    "попробуйте ещё раз.";
const char* const kMsgReplace =
    "Не удалось заменить файлы Korvanta Launcher. Закройте лаунчер и попробуйте ещё раз.";

std::string refusedMessage() {
  return std::string(
             "Загруженный пакет Korvanta Launcher не прошёл проверку подписи. "
             "Попробуйте позже или скачайте установщик заново с ") +
         deployment::kProductSite + ".";
}

// The state of one accepted run; its destructor is the run's exit actions.
class InstallRun {
 public:
  InstallRun(Platform& p, std::string resultPath)
      : p_(p), resultPath_(std::move(resultPath)) {}
  ~InstallRun() {
    if (ctx_) ctx_->cancel();
    writeResult(p_.fs, resultPath_, result_);
  }

  int run(const std::string& installDir, const std::string& self, bool qaFlag,
          uint64_t barHandle, uint64_t statusHandle);

 private:
  int fail(int code, const std::string& message, const Error& err) {
    log_->logf("FAILED (%d): %s: %v", code, message, err);
    p_.console.out(format("korvanta-setup: failed (code %d): %v\n", code, err));
    result_.code = code;
    result_.error = message;
    result_.detail = err.message();
    return code;
  }

  Platform& p_;
  std::string resultPath_;
  installResult result_;
  std::unique_ptr<RunLog> log_;
  std::optional<Context> ctx_;
};

int InstallRun::run(const std::string& installDir, const std::string& self, bool qaFlag,
                    uint64_t barHandle, uint64_t statusHandle) {
  log_ = openLog(p_.fs, p_.paths, p_.clock);
  progressUI ui = newProgressUI(p_.windows, barHandle, statusHandle);
  log_->logf("korvanta-setup %s: install into %s (self=%q, qa=%v)",
             deployment::kSetupVersion, installDir, self, qaFlag);

  auto archs = p_.host.hostArchs();
  if (!archs) return fail(2, kMsgHost, archs.error());

  options opts = buildOptions(qaFlag, *archs, *log_, p_);
  opts.progress = [&ui](int64_t done, int64_t total) { ui.download(done, total); };
  ctx_ = Context::background(p_.clock).withTimeout(kRunDeadline);

  std::string version, arch;
  // The package stays open from its check to its installation, which reads
  // it through this handle and never opens its path again.
  std::shared_ptr<ReadFile> pkgFile;
  bool handedOver = false;
  const std::string payload(trimSpace(p_.env.get("KORVANTA_SETUP_PAYLOAD")));
  if (!payload.empty()) {
    ui.status("Проверка загруженного обновления…");
    const std::string rawVersion = p_.env.get("KORVANTA_SETUP_VERSION");
    auto local = verifyLocalPayload(p_, payload, rawVersion, p_.env.get("KORVANTA_SETUP_ARCH"),
                                    p_.env.get("KORVANTA_SETUP_SIG"), *archs, opts);
    if (local) {
      version = local->version;
      arch = local->arch;
      pkgFile = std::move(local->file);
      handedOver = true;
    } else {
      log_->logf("handed-over payload rejected: %v", local.error());
      if (opts.version.empty()) opts.version = normalizeVersion(rawVersion);
    }
  }

  if (!handedOver) {
    if (opts.version.empty()) opts.version = versionFromSelfName(self);
    ui.status(opts.version.empty() ? std::string("Загрузка Korvanta Launcher…")
                                   : format("Загрузка Korvanta Launcher %s…", opts.version));
    p_.console.out("korvanta-setup: downloading launcher package\n");
    fetchOutcome f = fetchPayload(p_, *ctx_, opts, *log_);
    if (f.err) return fail(f.code, f.code == 4 ? refusedMessage() : kMsgDownload, f.err);
    pkgFile = std::move(f.file);
    version = f.version;
    arch = f.arch;
  }

  ui.status(format("Установка Korvanta Launcher %s…", version));
  ui.setPos(27000);
  p_.console.out(format("korvanta-setup: installing %s (%s)\n", version, arch));
  Error installErr = installPayloadFile(p_, std::move(pkgFile), installDir, *log_);
  if (installErr) return fail(5, kMsgReplace, installErr);

  ui.setPos(30000);
  result_.version = version;
  result_.arch = arch;
  log_->logf("installed %s (%s)", version, arch);
  p_.console.out(format("korvanta-setup: installed %s\n", version));
  return 0;
}

}  // namespace

int runInstall(Platform& p, const std::vector<std::string>& args) {
  FlagSet flags("install");
  std::string* dir = flags.text("dir", "каталог установки");
  std::string* self = flags.text("self", "имя файла установщика ($EXEFILE)");
  std::string* result = flags.text("result", "куда записать итог (INI, UTF-16)");
  uint64_t* progress = flags.uint64("progress", "HWND полосы прогресса NSIS");
  uint64_t* status = flags.uint64("status", "HWND строки статуса NSIS");
  bool* qa = flags.boolean("qa", "QA-стенд");
  if (flags.parse(args, p.console)) return 64;

  const std::string installDir = p.paths.clean(trimSpace(*dir));
  if (installDir.empty() || installDir == "." || !p.paths.isAbs(installDir)) {
    p.console.err("install: -dir must be an absolute path\n");
    return 64;
  }
  InstallRun run(p, *result);
  return run.run(installDir, *self, *qa, *progress, *status);
}

}  // namespace ks
