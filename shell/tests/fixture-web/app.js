// Exercises the shell from inside its own page and reports through the console, which the shell
// writes to its log for the tests to read.
const shell = window.__NUBO__;
const report = (text) => console.log("fixture: " + text);

document.addEventListener("securitypolicyviolation", (event) => report("blocked " + event.violatedDirective));

report("isDesktop " + Boolean(shell && shell.isDesktop) + " server " + window.__NUBO_CONFIG__.server);
shell.listen(shell.deepLinkEvent, (event) => report("deep link event " + JSON.stringify(event.payload)));
shell.invoke("deep_link.get_current").then((links) => report("current deep links " + JSON.stringify(links)));
shell.invoke("window.hide").then(
  () => report("window.hide allowed"),
  (error) => report("window.hide refused: " + error.message));
shell.invoke("opener.open_url", { url: "file:///etc/passwd" }).then(
  () => report("file URL opened"),
  (error) => report("file URL refused: " + error.message));
shell.invoke("app.version").then((version) => report("version " + version));

// An inline script added after the build has no hash in the policy and must not run.
const late = document.createElement("script");
late.textContent = 'console.log("fixture: unhashed inline script ran")';
document.head.appendChild(late);

// The engine's WebAssembly needs 'wasm-unsafe-eval'; the smallest valid module is enough to tell.
WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(
  () => report("wasm compiled"),
  (error) => report("wasm failed: " + error.message));

fetch("https://example.invalid/").catch(() => report("outside fetch failed"));

const servedPage = (path) =>
  fetch(path).then(async (response) => {
    const text = await response.text();
    const page = (text.match(/<title>([^<]*)<\/title>/) || [, "none"])[1];
    return page + " csp=" + (response.headers.get("content-security-policy") || "none");
  });
Promise.all(["/app", "/desktop-auth", "/no/such/page", "/docs"].map(servedPage)).then((pages) =>
  report("served " + JSON.stringify(pages)));

// F2 tries three global shortcuts in turn: one another program holds, one that is not allowed, one
// that is free.
document.addEventListener("keydown", (event) => {
  if (event.key !== "F2") return;
  const set = (accelerator) =>
    shell.invoke("shortcut.set", { accelerator }).then(
      (state) => report("shortcut set " + JSON.stringify(state)),
      (error) => report("shortcut refused " + accelerator + ": " + error.message));
  set("CmdOrCtrl+Alt+H").then(() => set("J")).then(() => set("CmdOrCtrl+Alt+J"));
});
