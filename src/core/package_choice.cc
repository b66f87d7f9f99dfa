#include "core/package_choice.h"

#include "base/format.h"
#include "base/strings.h"
#include "core/package_fetch.h"
#include "core/release_signature.h"
#include "core/verified_download.h"
#include "core/version_rules.h"

namespace ks {
namespace {

bool suits(const artifact& a, const std::string& arch) {
  if (!equalFold(trimSpace(a.Kind), "payload")) return false;
  const std::string_view platform = trimSpace(a.Platform);
  if (!platform.empty() && !equalFold(platform, "windows")) return false;
  if (artifactArch(a.Architecture, a.URL) != arch) return false;
  return !trimSpace(a.URL).empty() && !trimSpace(a.Sha256).empty();
}

}  // namespace

payloadChoice pickPayload(const std::vector<artifact>& artifacts,
                          const std::vector<std::string>& archs) {
  for (const std::string& arch : archs) {
    for (const artifact& a : artifacts) {
      if (suits(a, arch)) return {a, arch, true};
    }
  }
  return {};
}

fetchOutcome fetchPayload(Platform& p, const Context& ctx, const options& opts, Log& log) {
  fetchOutcome out;
  int code = 3;
  Error last;
  const auto fail = [&out](int c, Error err) {
    out.code = c;
    out.err = std::move(err);
    return out;
  };

  for (const std::string& base : opts.apis) {
    Result<latestResponse> latest = fetchLatest(p.http, ctx, base, opts);
    if (!latest) {
      log.logf("metadata %s: %v", base, latest.error());
      last = latest.error();
      continue;
    }
    const std::string v = normalizeVersion(latest->Version);

    if (!opts.version.empty() && v != normalizeVersion(opts.version)) {
      if (!versionNewer(v, opts.version)) {
        last = errorf("версия %s недоступна на сервере (есть %s)", opts.version, v);
        continue;
      }
      log.logf("requested %s, server offers newer %s", opts.version, v);
    }

    const payloadChoice pick = pickPayload(latest->Artifacts, opts.archs);
    if (!pick.found) {
      last = ErrNoPackage;
      continue;
    }
    const artifact& a = pick.chosen;

    // The signature covers what we are about to trust (version, hash and
    // size), so it is checked before a single byte is fetched. The platform
    // and kind signed are always ours, whatever the artifact calls itself.
    if (Error err = verifySignature(v, "windows", "payload", a.Sha256, a.Size, a.Signature,
                                    opts)) {
      return fail(4, err);
    }
    if (!hasPrefix(toLower(a.URL), "https://") && !opts.allowHTTP()) {
      return fail(4, errorf("пакет отдаётся не по https: %s", a.URL));
    }

    const std::string path = p.paths.join(
        opts.cacheDir, format("KorvantaLauncher-%s-windows-%s.zip", v, pick.arch));
    auto file = downloadVerified(p, ctx, a.URL, path, a.Size, a.Sha256, opts.progress, log);
    if (file) {
      out.path = path;
      out.file = std::move(*file);
      out.version = v;
      out.arch = pick.arch;
      out.code = 0;
      return out;
    }
    // A package that arrived but did not match what was signed is a refusal,
    // and stays one whatever later servers do.
    if (is(file.error(), ErrCorruptDownload)) code = 4;
    last = file.error();
  }
  return fail(code, last ? last : Error(ErrNoPackage));
}

}  // namespace ks
