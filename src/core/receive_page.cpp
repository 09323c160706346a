// The phone page: one self-contained document (style and script inline, nothing fetched) that a
// phone without the app opens from the pairing code's web address, and `page`, which fills in the
// shop's name and keeps or cuts the app line.

#include <string>

#include "core/config.h"
#include "core/receive.h"

namespace core::receive {

const std::string PAGE = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="#14275e">
<title>Quorvel — send a photo</title>
<style>
:root{--bg:#f3f6fc;--card:#ffffff;--ink:#17203a;--muted:#5d6780;--main:#3d63c9;--soft:#e6edfb;--softink:#14275e;--line:#e3e8f3;--ok:#1f8a4c;--bad:#c0392b;--note:#eef6f0}
@media (prefers-color-scheme:dark){:root{--bg:#17191f;--card:#20232b;--ink:#eef1f8;--muted:#9aa3b8;--main:#5b82e0;--soft:#2c3550;--softink:#dbe4ff;--line:#2e323d;--ok:#4cc281;--bad:#ff7a6b;--note:#1f2b25}}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--ink);font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
header{background:#14275e;color:#fff;padding:calc(18px + env(safe-area-inset-top)) 20px 60px}
.brand{display:flex;align-items:center;gap:8px;font-weight:700}
.brand svg{width:26px;height:26px}
h1{font-size:1.35rem;margin:14px 0 12px;line-height:1.25}
#state{display:inline-flex;align-items:center;gap:8px;background:rgba(255,255,255,.14);border-radius:999px;padding:5px 14px 5px 10px;font-size:.9rem}
#dot{width:10px;height:10px;border-radius:50%;background:#f5b942;flex:none}
#dot.ok{background:#4cd98a}#dot.bad{background:#ff7a6b}#dot.busy{background:#f5b942}
main{max-width:30rem;margin:-40px auto 0;padding:0 14px 30px}
.card{background:var(--card);border-radius:18px;box-shadow:0 6px 22px rgba(20,39,94,.12);padding:16px;margin-bottom:14px}
.actions{display:grid;grid-template-columns:1fr 1fr;gap:12px}
.btn{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:10px;min-height:148px;border-radius:16px;font-weight:600;cursor:pointer;user-select:none;transition:transform .08s}
.btn svg{width:40px;height:40px}
.btn:active{transform:scale(.97)}
.btn.main{background:var(--main);color:#fff}
.btn.pale{background:var(--soft);color:var(--softink)}
.btn.off{opacity:.45;pointer-events:none}
.btn input{display:none}
.trust{display:flex;gap:12px;align-items:flex-start;background:var(--note);border-radius:14px;padding:12px 14px;font-size:.92rem}
.trust svg{width:24px;height:24px;flex:none;color:#1f8a4c}
.trust p{margin:0}
.head{display:flex;justify-content:space-between;font-size:.75rem;letter-spacing:.06em;text-transform:uppercase;color:var(--muted);font-weight:700;margin-bottom:8px}
#empty{color:var(--muted);font-size:.95rem;padding:6px 0}
.row{display:flex;align-items:center;gap:12px;padding:10px 0;border-top:1px solid var(--line)}
.row:first-child{border-top:0}
.row img{width:52px;height:52px;border-radius:10px;object-fit:cover;background:var(--soft);flex:none}
.mid{flex:1;min-width:0}
.name{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-size:.95rem}
.bar{height:5px;border-radius:3px;background:var(--line);margin-top:6px;overflow:hidden}
.bar i{display:block;height:100%;width:0;background:var(--main)}
.why{color:var(--bad);font-size:.82rem;margin-top:4px}
.side{display:flex;flex-direction:column;align-items:flex-end;gap:6px;flex:none}
.tag{font-size:.82rem;color:var(--muted);font-weight:600}
.row.ok .tag{color:var(--ok)}.row.ok .bar i{background:var(--ok)}
.row.bad .tag{color:var(--bad)}.row.bad .bar i{background:var(--bad)}
.again{border:1.5px solid var(--main);color:var(--main);background:transparent;border-radius:999px;font:inherit;font-size:.78rem;padding:3px 10px}
.again[hidden]{display:none}
.applink{text-align:center;color:var(--muted);font-size:.8rem;margin:4px 10px}
</style>
</head>
<body>
<header>
<div class="brand"><svg viewBox="0 0 26 26" aria-hidden="true"><rect width="26" height="26" rx="7" fill="#3d63c9"/><path d="M7 13.5l4 4 8-9" stroke="#fff" stroke-width="2.6" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>Quorvel</div>
<h1>Send photos to the shop's computer</h1>
<div id="state"><span id="dot" class="busy"></span><span id="log">Connecting…</span></div>
</header>
<main>
<div class="card actions">
<label id="cam" class="btn main off"><svg viewBox="0 0 40 40" aria-hidden="true"><path d="M6 13h6l3-4h10l3 4h6v18H6z" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linejoin="round"/><circle cx="20" cy="21" r="6" fill="none" stroke="currentColor" stroke-width="2.4"/></svg>Take photo<input id="shoot" type="file" accept="image/*" capture="environment"></label>
<label id="gal" class="btn pale off"><svg viewBox="0 0 40 40" aria-hidden="true"><rect x="6" y="8" width="28" height="24" rx="3" fill="none" stroke="currentColor" stroke-width="2.4"/><circle cx="14" cy="16" r="3" fill="currentColor"/><path d="M8 29l9-9 6 6 4-4 5 5" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linejoin="round"/></svg>From gallery<input id="pick" type="file" accept="image/*" multiple></label>
</div>
<div class="card trust"><svg viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="10" width="14" height="11" rx="2" fill="currentColor"/><path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" stroke-width="2"/></svg>
<p><b>SHOPNAME</b> opened this page on its own computer. The connection is
<b>100% local</b> &mdash; only between this phone and that computer, on the
shop&apos;s own Wi-Fi. Your photo never reaches the internet, or us.</p></div>
<div class="card"><div class="head"><span>Sent this visit</span><span id="count"></span></div>
<div id="list"></div><div id="empty">Nothing sent yet.</div></div>
<!--app--><p class="applink">This page is the backup for a phone with no app. The browser
re-compresses what it sends, so the app gives a better print.</p><!--/app-->
</main>
<script>
"use strict";
const KEY = "vessanto-token";
const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const code = query.get("t");
if (code !== null) {
  // The code has done its work once read: keep it out of the address bar and the history.
  query.delete("t");
  const rest = query.toString();
  history.replaceState(null, "", location.pathname + (rest ? "?" + rest : "") + location.hash);
}
let sent = 0;

function say(text, kind) { $("log").textContent = text; $("dot").className = kind; }
function live(on) { for (const b of [$("cam"), $("gal")]) b.classList.toggle("off", !on); }
function stored() { try { return localStorage.getItem(KEY); } catch (e) { return null; } }
function forget() { try { localStorage.removeItem(KEY); } catch (e) {} }

function deviceName() {
  const ua = navigator.userAgent || "";
  if (ua.includes("iPad")) return "iPad";
  if (ua.includes("iPhone")) return "iPhone";
  const m = ua.match(/Android[^;]*;\s*([^;)]+?)\s*(?:Build|\))/);
  if (m) return m[1].trim();
  if (ua.includes("Android")) return "Android phone";
  return "a phone";
}

// A header may only carry Latin-1 text; the PC keeps nothing but plain letters of the name anyway.
function headerName(name) {
  const plain = (name || "").replace(/[^\x20-\x7e]/g, "");
  return plain.trim() ? plain : "photo.jpg";
}

async function getToken() {
  const have = stored();
  if (have) return have;
  if (!code) throw new Error("Scan the code on the PC again.");
  const r = await fetch("/pair", { method: "POST", headers: { "X-Token": code, "X-Device": deviceName() } });
  if (!r.ok) throw new Error("The PC did not accept this code. Scan it again.");
  const j = await r.json();
  try { localStorage.setItem(KEY, j.token); } catch (e) {}
  return j.token;
}

function makeRow(file) {
  const row = document.createElement("div");
  row.className = "row";
  const img = document.createElement("img");
  const url = URL.createObjectURL(file);
  img.onload = img.onerror = () => URL.revokeObjectURL(url);
  img.src = url;
  img.alt = "";
  const mid = document.createElement("div");
  mid.className = "mid";
  const name = document.createElement("div");
  name.className = "name";
  name.textContent = file.name || "Photo";
  const bar = document.createElement("div");
  bar.className = "bar";
  bar.appendChild(document.createElement("i"));
  mid.append(name, bar);
  const side = document.createElement("div");
  side.className = "side";
  const tag = document.createElement("span");
  tag.className = "tag";
  tag.textContent = "Waiting";
  const again = document.createElement("button");
  again.className = "again";
  again.type = "button";
  again.textContent = "Send again";
  again.hidden = true;
  side.append(tag, again);
  row.append(img, mid, side);
  const r = { row, bar: bar.firstChild, tag, again, mid, file };
  again.onclick = () => resend(r);
  $("list").prepend(row);
  $("empty").hidden = true;
  return r;
}

function reset(r) {
  r.row.className = "row";
  r.tag.textContent = "Waiting";
  r.bar.style.width = "0%";
  const why = r.mid.querySelector(".why");
  if (why) why.remove();
}
function progress(r, pct) {
  r.bar.style.width = pct + "%";
  r.tag.textContent = pct < 100 ? pct + "%" : "Saving…";
}
function done(r) {
  sent += 1;
  $("count").textContent = sent;
  r.row.className = "row ok";
  r.bar.style.width = "100%";
  r.tag.textContent = "✓ Sent";
  r.again.hidden = false;
  r.again.disabled = false;
}
function failed(r, text) {
  r.row.className = "row bad";
  r.tag.textContent = "Failed";
  const why = document.createElement("div");
  why.className = "why";
  why.textContent = text;
  r.mid.appendChild(why);
  r.again.hidden = false;
  r.again.disabled = false;
}

function send(r, token) {
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open("POST", "/photo");
    x.setRequestHeader("X-Token", token);
    x.setRequestHeader("X-Filename", headerName(r.file.name));
    x.upload.onprogress = (e) => { if (e.lengthComputable) progress(r, Math.round((e.loaded / e.total) * 100)); };
    x.onload = () => {
      if (x.status >= 200 && x.status < 300) return resolve();
      let text = "";
      try { text = JSON.parse(x.responseText).error || ""; } catch (e) {}
      reject(new Error(text || "The PC said no (" + x.status + ")"));
    };
    x.onerror = x.onabort = () => reject(new Error("Lost the Wi-Fi link to the PC."));
    x.send(r.file);
  });
}

async function picked(input) {
  const files = Array.from(input.files || []);
  input.value = "";
  if (!files.length) return;
  let token;
  try { token = await getToken(); } catch (e) { say(e.message, "bad"); return; }
  const rows = files.map(makeRow);
  for (let i = 0; i < files.length; i++) {
    say(`Sending ${i + 1} of ${files.length}…`, "busy");
    try {
      await send(rows[i], token);
      done(rows[i]);
    } catch (e) {
      if (String(e.message).includes("bad token")) forget();
      failed(rows[i], e.message);
    }
  }
  say(`Connected · ${sent} sent`, "ok");
}

async function resend(r) {
  r.again.disabled = true;
  reset(r);
  try {
    const token = await getToken();
    await send(r, token);
    done(r);
    say("Sent again.", "ok");
  } catch (e) {
    failed(r, e.message || String(e));
    say("Could not send it again.", "bad");
  } finally {
    r.again.disabled = false;
  }
}

$("shoot").addEventListener("change", (e) => picked(e.target));
$("pick").addEventListener("change", (e) => picked(e.target));

(async () => {
  say("Connecting…", "busy");
  live(false);
  try {
    await getToken();
    say("Connected to the PC", "ok");
    live(true);
  } catch (e) {
    say(e.message, "bad");
  }
})();
</script>
</body>
</html>
)PAGE";

std::string page(std::optional<bool> app_live, std::optional<std::string> shop) {
  bool live = app_live.value_or(core::config::PHONE_APP_LIVE);
  std::string text = PAGE;
  const std::string open = "<!--app-->", close = "<!--/app-->";
  if (live) {
    for (auto p = text.find(open); p != std::string::npos; p = text.find(open, p))
      text.erase(p, open.size());
    for (auto p = text.find(close); p != std::string::npos; p = text.find(close, p))
      text.erase(p, close.size());
  } else {
    auto a = text.find(open);
    auto b = text.find(close);
    if (a != std::string::npos && b != std::string::npos && b >= a)
      text.erase(a, b + close.size() - a);
  }
  std::string name = shop ? *shop : shop_name();
  std::string escaped;
  for (char c : name) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#x27;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  if (name.empty()) escaped = "This shop";
  // One pass: a shop name that itself holds the placeholder is inserted unchanged.
  std::string out;
  const std::string mark = "SHOPNAME";
  std::size_t from = 0;
  for (auto p = text.find(mark); p != std::string::npos; p = text.find(mark, from)) {
    out.append(text, from, p - from);
    out += escaped;
    from = p + mark.size();
  }
  out.append(text, from);
  return out;
}

}  // namespace core::receive
