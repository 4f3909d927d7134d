// The pages' Content-Security-Policy in the real window: the app's own script, styles, fonts and
// images load, while a script injected into the page, eval, and any request to another origin
// are refused before anything leaves the page.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { freshUserTree, launchApp, removeUserTree, startDisplay } from "./harness.mjs";

let display;
let user;
let app;
let foreign;
const foreignRequests = [];

before(async () => {
  foreign = createServer((request, response) => {
    foreignRequests.push(request.url);
    response.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
    response.end("answered");
  });
  await new Promise((done) => foreign.listen(0, "127.0.0.1", done));
  display = await startDisplay();
  user = freshUserTree("policy");
  app = await launchApp({ display: display.display, user });
  await app.waitFor("return document.readyState === 'complete'");
  await app.waitFor("return document.querySelector('.card h2') !== null");
  // Every violation the page reports, from here on.
  await app.execute(`window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI }));`);
});

after(async () => {
  await app?.quit();
  if (user) await removeUserTree(user);
  display?.stop();
  foreign?.close();
});

const foreignOrigin = () => `http://127.0.0.1:${foreign.address().port}`;
const violations = () => app.execute("return window.__violations");

test("the app's own script, stylesheet and fonts load, and WebAssembly compiles, under the policy", async () => {
  const page = await app.executeAsync(`
    await document.fonts.ready;
    let wasm;
    try {
      new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
      wasm = "compiled";
    } catch (error) {
      wasm = error.name;
    }
    return {
      wasm,
      rendered: document.getElementById("root").childElementCount > 0,
      font: getComputedStyle(document.body).fontFamily,
      fontsLoaded: [...document.fonts].filter((face) => face.status === "loaded").length,
    };`);
  assert.equal(page.value.rendered, true);
  assert.equal(page.value.wasm, "compiled");
  assert.match(page.value.font, /IBM Plex Sans/);
  assert.ok(page.value.fontsLoaded > 0, JSON.stringify(page.value));
  assert.deepEqual(await violations(), []);
});

test("an injected inline script does not run and eval is refused", async () => {
  const outcome = await app.executeAsync(`
    const script = document.createElement("script");
    script.textContent = "window.__injectedRan = true";
    document.body.append(script);
    const handler = document.createElement("img");
    handler.setAttribute("onerror", "window.__handlerRan = true");
    handler.src = "/no-such-image.png";
    document.body.append(handler);
    let evaluated;
    try {
      evaluated = eval("'evaluated'");
    } catch (error) {
      evaluated = error.name;
    }
    await new Promise((wake) => setTimeout(wake, 500));
    return { injected: window.__injectedRan === true, handler: window.__handlerRan === true, evaluated };`);
  assert.deepEqual(outcome.value, { injected: false, handler: false, evaluated: "EvalError" });
  const directives = (await violations()).map((violation) => violation.directive);
  assert.ok(directives.includes("script-src-elem") || directives.includes("script-src"), JSON.stringify(directives));
});

test("a request to another origin is refused and never reaches it", async () => {
  const outcome = await app.executeAsync(
    `const url = arguments[0];
    const fetched = await fetch(url + "/fetch").then(() => "answered", (error) => error.name);
    const image = await new Promise((settle) => {
      const element = new Image();
      element.onload = () => settle("loaded");
      element.onerror = () => settle("refused");
      element.src = url + "/image";
    });
    return { fetched, image };`,
    [foreignOrigin()],
  );
  assert.deepEqual(outcome.value, { fetched: "TypeError", image: "refused" });
  assert.deepEqual(foreignRequests, []);
  const refused = (await violations()).filter((violation) => violation.blocked.startsWith(foreignOrigin()));
  assert.deepEqual(refused.map((violation) => violation.directive).sort(), ["connect-src", "img-src"]);
});
