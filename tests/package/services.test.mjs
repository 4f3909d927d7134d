// The directory's, the relay's and the witness's .deb as an administrator's machine sees them: control
// fields, file lists, conffiles, the hardening of their systemd units, the ecosystem's validators, and
// each unpacked binary started the way its unit starts it, under strace, to show that the unit's system
// call filter lets it serve and stop.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { generateKeyPairSync } from "node:crypto";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { withDeadline } from "../e2e/harness.mjs";

const version = process.env.HUSHBOX_VERSION;
const packagesDir = process.env.HUSHBOX_PACKAGES_DIR;

// Lintian findings that are kept, each with its reason; anything else fails the test.
const acceptedLintian = new Map([
  ["binary-has-unneeded-section", "CPack strips debug symbols but keeps the compiler's .comment note"],
  ["hardening-no-bindnow", "the project's compile flags do not link with -z now yet"],
  ["hardening-no-fortify-functions", "the project's compile flags do not set _FORTIFY_SOURCE yet"],
  ["no-manual-page", "the services are documented in the deployment guide, not in manual pages yet"],
  ["systemd-service-file-missing-documentation-key", "the units have no manual page to point to yet"],
  ["package-supports-alternative-init-but-no-init.d-script", "the sandbox exists only under systemd, so no init.d script"],
]);

const hardening = [
  ["DynamicUser", "yes"],
  ["ProtectSystem", "strict"],
  ["ProtectHome", "yes"],
  ["PrivateTmp", "yes"],
  ["NoNewPrivileges", "yes"],
  ["SystemCallArchitectures", "native"],
  ["SystemCallFilter", "@system-service"],
  ["SystemCallFilter", "~@privileged @resources"],
  ["RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6"],
];

const services = [
  {
    name: "directory",
    depends: ["libc6", "libssl3", "libsqlite3-0", "libstdc++6"],
    recommends: "",
    conffiles: ["/etc/default/hushbox-directory"],
    extraFiles: [],
    execStart: /^\/usr\/bin\/hushbox-directory --data-dir %S\/hushbox-directory /,
    unit: [
      ...hardening,
      ["StateDirectory", "hushbox-directory"],
      ["EnvironmentFile", "/etc/default/hushbox-directory"],
      ["CapabilityBoundingSet", "CAP_NET_BIND_SERVICE"],
      ["LoadCredential", "signing-key:/etc/hushbox-directory/signing.pem"],
      ["LoadCredential", "tls-cert:/etc/hushbox-directory/server.crt"],
      ["LoadCredential", "tls-key:/etc/hushbox-directory/server.key"],
    ],
    // The administrator must name the mail domain; everything else runs from the shipped defaults.
    settings: { MAIL_DOMAIN: "hushbox.test", HOST: "127.0.0.1" },
    probe: (port) => ["--insecure", `https://127.0.0.1:${port}/v1/directory/tree`],
    answer: /"treeSize":0/,
  },
  {
    name: "relay",
    depends: ["libc6", "libssl3", "libsqlite3-0", "libstdc++6"],
    recommends: "tor",
    conffiles: ["/etc/default/hushbox-relay", "/etc/tor/torrc.d/hushbox-relay.conf"],
    extraFiles: ["/etc/tor/torrc.d/hushbox-relay.conf"],
    execStart: /^\/usr\/bin\/hushbox-relay --data-dir %S\/hushbox-relay /,
    unit: [
      ...hardening,
      ["StateDirectory", "hushbox-relay"],
      ["EnvironmentFile", "/etc/default/hushbox-relay"],
      ["CapabilityBoundingSet", ""],
      ["IPAddressDeny", "any"],
      ["IPAddressAllow", "localhost"],
    ],
    settings: {},
    probe: (port) => [`http://127.0.0.1:${port}/v1/relay/challenge`],
    answer: /^\{"relayKey":"[0-9a-f]{64}"\}$/,
  },
  {
    name: "witness",
    depends: ["libc6", "libssl3", "libsqlite3-0", "libstdc++6"],
    recommends: "",
    conffiles: ["/etc/default/hushbox-witness"],
    extraFiles: [],
    // Its database is SQLite in the state folder unless the options file names another.
    execStart: /^\/usr\/bin\/hushbox-witness --database \$\{DATABASE\} /,
    unit: [
      ...hardening,
      ["StateDirectory", "hushbox-witness"],
      ["Environment", "DATABASE=sqlite:%S/hushbox-witness/witness.sqlite3"],
      ["EnvironmentFile", "/etc/default/hushbox-witness"],
      ["CapabilityBoundingSet", ""],
      ["LoadCredential", "signing-key:/etc/hushbox-witness/signing.pem"],
    ],
    // The administrator must name the witness and the log it audits; it fetches nothing until a
    // checkpoint arrives, so the log's URL need not answer here.
    settings: {
      NAME: "witness.hushbox.test",
      LOG_ORIGIN: "hushbox.test/directory",
      LOG_PUBLIC_KEY: Buffer.from(generateKeyPairSync("ed25519").publicKey.export({ format: "jwk" }).x, "base64url").toString("hex"),
      LOG_URL: "http://127.0.0.1:9/v1/directory/log",
    },
    // A witness that has refused nothing has no evidence to show.
    probe: (port) => [`http://127.0.0.1:${port}/evidence`],
    answer: /^\{"evidence":\[\]\}$/,
  },
];

const work = mkdtempSync(join(tmpdir(), "hushbox-svc-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
for (const service of services) {
  service.package = `hushbox-${service.name}`;
  service.deb = join(packagesDir, `${service.package}_${version}_amd64.deb`);
  service.root = join(work, service.name);
  execFileSync("dpkg-deb", ["-x", service.deb, service.root]);
  service.unitPath = `/usr/lib/systemd/system/${service.package}.service`;
}

function run(command, args, options = {}) {
  return spawnSync(command, args, { encoding: "utf8", ...options });
}

function controlField(deb, name) {
  return execFileSync("dpkg-deb", ["--field", deb, name], { encoding: "utf8" }).trim();
}

/** The [Service] section's settings as [key, value] pairs in order, continuation lines joined. */
function unitSettings(text) {
  const joined = text.replace(/\\\n\s*/g, " ");
  const section = /^\[Service\]\n([\s\S]*?)(?=^\[|(?![\s\S]))/m.exec(joined)[1];
  return section.split("\n").filter((line) => /^[A-Za-z]+=/.test(line))
    .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1).trim()]);
}

/** KEY=value lines of an /etc/default file (values here are never quoted). */
function optionsFile(text) {
  return Object.fromEntries(text.split("\n").filter((line) => /^[A-Z_]+=/.test(line))
    .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]));
}

/** Every system call in a systemd syscall-filter group, nested groups expanded. */
function syscallGroup(group, seen = new Set()) {
  const listing = execFileSync("systemd-analyze", ["syscall-filter", group], { encoding: "utf8" });
  for (const line of listing.split("\n").slice(1)) {
    const name = line.trim();
    if (!name || name.startsWith("#")) continue;
    if (name.startsWith("@")) syscallGroup(name, seen);
    else seen.add(name);
  }
  return seen;
}

/**
 * ExecStart= of the unit as systemd would run it: %S is the state root, %d the credentials folder,
 * ${VAR} one word and $VAR split into words, from the unit's Environment= with the options file
 * and then `settings` over it.
 */
function commandLine(service, settings, stateRoot, credentials) {
  const specifiers = (text) => text.replaceAll("%S", stateRoot).replaceAll("%d", credentials);
  const unit = unitSettings(readFileSync(join(service.root, service.unitPath), "utf8"));
  const execStart = unit.find(([key]) => key === "ExecStart")[1];
  const unitEnvironment = Object.fromEntries(unit.filter(([key]) => key === "Environment")
    .map(([, value]) => [value.slice(0, value.indexOf("=")), specifiers(value.slice(value.indexOf("=") + 1))]));
  const environment = {
    ...unitEnvironment,
    ...optionsFile(readFileSync(join(service.root, `etc/default/${service.package}`), "utf8")),
    ...settings,
  };
  const words = [];
  for (const word of execStart.split(/\s+/)) {
    const expanded = specifiers(word);
    const whole = /^\$([A-Z_]+)$/.exec(expanded);
    if (whole) words.push(...(environment[whole[1]] ?? "").split(/\s+/).filter(Boolean));
    else words.push(expanded.replace(/\$\{([A-Z_]+)\}/g, (_, name) => environment[name] ?? ""));
  }
  return words;
}

test("control fields name each package, its version and what it needs", () => {
  for (const service of services) {
    const expected = [
      ["Package", new RegExp(`^${service.package}$`)],
      ["Version", new RegExp(`^${version.replaceAll(".", "\\.")}$`)],
      ["Architecture", /^amd64$/],
      ["Section", /^net$/],
      ["Priority", /^optional$/],
      ["Maintainer", /^[^<>]+ <[^@\s]+@[^@\s]+>$/],
      ["Description", /^Hushbox .+\n .+/],
    ];
    for (const [field, pattern] of expected) assert.match(controlField(service.deb, field), pattern, `${service.package} ${field}`);
    const depends = controlField(service.deb, "Depends").split(/,\s*/).map((item) => item.split(" ")[0]);
    for (const library of service.depends) assert.ok(depends.includes(library), `${service.package} Depends lacks ${library}: ${depends}`);
    assert.ok(!depends.includes("tor") && !depends.some((item) => item.startsWith("libgtk")), `${service.package}: ${depends}`);
    assert.equal(controlField(service.deb, "Recommends"), service.recommends, `${service.package} Recommends`);
  }
});

test("each package holds exactly its binary, unit, options, documents and conffiles", () => {
  for (const service of services) {
    const expected = new Map([
      [`/usr/bin/${service.package}`, "-rwxr-xr-x"],
      [service.unitPath, "-rw-r--r--"],
      [`/etc/default/${service.package}`, "-rw-r--r--"],
      [`/usr/share/doc/${service.package}/copyright`, "-rw-r--r--"],
      [`/usr/share/doc/${service.package}/changelog.gz`, "-rw-r--r--"],
      ...service.extraFiles.map((path) => [path, "-rw-r--r--"]),
    ]);
    const found = new Map();
    for (const line of execFileSync("dpkg-deb", ["--contents", service.deb], { encoding: "utf8" }).trim().split("\n")) {
      const [mode, owner, , , , path] = line.split(/\s+/);
      assert.equal(owner, "root/root", path);
      if (mode.startsWith("d")) assert.equal(mode, "drwxr-xr-x", path);
      else found.set(path.replace(/^\./, ""), mode);
    }
    assert.deepEqual(Object.fromEntries([...found].sort()), Object.fromEntries([...expected].sort()), service.package);
    const conffiles = execFileSync("dpkg-deb", ["--info", service.deb, "conffiles"], { encoding: "utf8" });
    assert.deepEqual(conffiles.trim().split("\n"), service.conffiles, service.package);
  }
});

test("the units run the service hardened, from its options file", () => {
  for (const service of services) {
    const settings = unitSettings(readFileSync(join(service.root, service.unitPath), "utf8"));
    for (const setting of service.unit) {
      assert.ok(settings.some(([key, value]) => key === setting[0] && value === setting[1]),
        `${service.package}: no ${setting.join("=")} in\n${settings.map((pair) => pair.join("=")).join("\n")}`);
    }
    const execStart = settings.find(([key]) => key === "ExecStart")[1];
    assert.match(execStart, service.execStart, service.package);
  }
  // The relay listens on loopback only; the onion service of the shipped tor snippet forwards to its port.
  const relay = services[1];
  const port = optionsFile(readFileSync(join(relay.root, "etc/default/hushbox-relay"), "utf8")).PORT;
  assert.match(port, /^\d+$/);
  assert.match(unitSettings(readFileSync(join(relay.root, relay.unitPath), "utf8")).find(([key]) => key === "ExecStart")[1],
    / --host 127\.0\.0\.1 --port \$\{PORT\} /);
  const torrc = readFileSync(join(relay.root, "etc/tor/torrc.d/hushbox-relay.conf"), "utf8");
  assert.match(torrc, /^HiddenServiceDir \/var\/lib\/tor\/hushbox-relay\/$/m);
  assert.match(torrc, new RegExp(`^HiddenServicePort 80 127\\.0\\.0\\.1:${port}$`, "m"));
  // tor itself accepts the snippet, its onion folder moved to a temporary one.
  const snippet = join(work, "hushbox-relay.torrc");
  writeFileSync(snippet, torrc.replace("/var/lib/tor/hushbox-relay/", `${join(work, "onion")}/`));
  const torCheck = run("tor", ["--verify-config", "--defaults-torrc", "/dev/null", "-f", snippet,
    "DataDirectory", join(work, "tor-data")]);
  assert.equal(torCheck.status, 0, torCheck.stdout + torCheck.stderr);
});

test("systemd-analyze verify accepts each unit", () => {
  // verify needs the programs and files a unit names, and the system's own units beside it: it reads a
  // copy whose /usr/bin and /etc paths point into the unpacked package.
  for (const service of services) {
    const folder = join(work, `${service.name}-verify`);
    mkdirSync(folder);
    const unit = readFileSync(join(service.root, service.unitPath), "utf8")
      .replaceAll("=/usr/bin/", `=${service.root}/usr/bin/`).replaceAll("=/etc/", `=${service.root}/etc/`)
      .replaceAll(":/etc/", `:${service.root}/etc/`);
    writeFileSync(join(folder, `${service.package}.service`), unit);
    const check = run("systemd-analyze", ["verify", join(folder, `${service.package}.service`)]);
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.equal(check.stdout + check.stderr, "", `${service.package}: systemd-analyze verify reports nothing`);
  }
});

test("lintian finds no error and only the accepted findings", () => {
  for (const service of services) {
    const lintian = run("lintian", ["--allow-root", "--display-info", service.deb]);
    const findings = lintian.stdout.split("\n").filter((line) => /^[EWI]: /.test(line));
    const unexpected = findings.filter((line) => !acceptedLintian.has(line.split(" ")[2]));
    assert.deepEqual(unexpected, [], lintian.stdout + lintian.stderr);
    assert.ok(!findings.some((line) => line.startsWith("E: ")), findings.join("\n"));
  }
});

test("each unpacked service, started as its unit starts it, answers and stops using only the filter's system calls", async () => {
  const allowed = syscallGroup("@system-service");
  for (const denied of [...syscallGroup("@privileged"), ...syscallGroup("@resources")]) allowed.delete(denied);
  // A unit's dynamic user is never root; as root, SQLite would hand its journal files over with fchown.
  const serviceUser = process.getuid() === 0 ? 65534 : process.getuid();
  const asServiceUser = process.getuid() === 0 ? ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] : [];
  chmodSync(work, 0o711);
  for (const service of services) {
    const home = join(work, `${service.name}-run`);
    const stateRoot = join(home, "state");
    const credentials = join(home, "credentials");
    mkdirSync(stateRoot, { recursive: true });
    mkdirSync(credentials, { mode: 0o700 });
    // systemd makes the state folder before it starts the service.
    mkdirSync(join(stateRoot, service.package), { mode: 0o700 });
    if (service.name !== "relay") {
      execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", join(credentials, "signing-key")]);
    }
    if (service.name === "directory") {
      execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", join(credentials, "tls-key"), "-out", join(credentials, "tls-cert"), "-subj", "/CN=127.0.0.1",
        "-days", "1"], { stdio: "ignore" });
    }
    for (const path of [home, stateRoot, join(stateRoot, service.package), credentials, ...readdirSync(credentials).map((name) => join(credentials, name))]) {
      chownSync(path, serviceUser, serviceUser);
    }
    // Port 0: a free port instead of the shipped one, announced in the ready file.
    const ready = join(home, "ready");
    const [binary, ...args] = commandLine(service, { ...service.settings, PORT: "0" }, stateRoot, credentials);
    const trace = join(home, "strace");
    const [command, ...commandArgs] = [...asServiceUser, "strace", "-f", "-qq", "-o", trace,
      join(service.root, binary), ...args, "--ready-file", ready];
    const child = spawn(command, commandArgs, { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const exited = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
    // strace leaves its tracee running when it is signalled itself; the service's own pid opens the trace.
    const tracee = () => Number(/^(\d+) /.exec(readFileSync(trace, "utf8"))?.[1]);
    try {
      const deadline = Date.now() + 30000;
      while (!existsSync(ready)) {
        if (Date.now() > deadline || child.exitCode !== null) throw new Error(`${service.package} not ready\n${output}`);
        await sleep(50);
      }
      const port = readFileSync(ready, "utf8").split("\n")[0];
      const answer = run("curl", ["--silent", "--show-error", "--max-time", "10", ...service.probe(port)]);
      assert.equal(answer.status, 0, answer.stderr);
      assert.match(answer.stdout, service.answer, service.package);
      process.kill(tracee(), "SIGTERM");
      assert.deepEqual(await withDeadline(exited, 20000, `${service.package} stopping`), { code: 0, signal: null }, output);
    } finally {
      if (child.exitCode === null) {
        process.kill(tracee(), "SIGKILL");
        child.kill("SIGKILL");
      }
    }
    const used = new Set();
    for (const line of readFileSync(trace, "utf8").split("\n")) {
      const call = /^\d+\s+([a-z0-9_]+)\(/.exec(line);
      if (call) used.add(call[1]);
    }
    assert.ok(used.has("bind") && used.has("execve"), `${service.package}: the trace holds the service's calls`);
    assert.deepEqual([...used].filter((call) => !allowed.has(call)).sort(), [], `${service.package} calls outside the filter`);
  }
});
