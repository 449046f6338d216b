#pragma once
// A generated yarn-workspaces project of about 27,500 files in the shape of
// the largest real monorepo measured, for the benchmarks of a large
// project's first check: a root package file naming its workspaces and
// running an install script, a yarn lockfile, root folders of lint rules,
// scripts, benchmarks and tests (about 330 files), and 147 packages whose
// sizes follow that project's: most are small (34 files: a package file, a
// README, source modules and a few test fixtures), fourteen hold about 700
// files and one about 13,000, nearly all of them test fixtures (an input, an
// output and now and then an options file in a folder per case). Source
// modules import one another in chains of ten inside their package, each
// package's index reaches every chain; the root test-runner configuration
// loads three packages' sources (about 220 modules) and one package in ten
// builds itself when the project is installed. The standard pass cannot reach
// every file those run (its reach is cut and the configurations are left
// unread), so the first check goes on to the extended pass, which reaches
// them all. The modules are ordinary library code: indented blocks,
// environment reads, HTTP clients, base64 helpers, classes and callbacks,
// so that the loader rules' anchors occur as they do in real projects.
// Nothing in it is a finding: the project comes out clean.
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnu::bench {

inline constexpr int workspacePackages = 147;

// The files of package `p`, and how many of them are source modules.
inline constexpr int workspacePackageFiles(int p) { return p == 0 ? 13'055 : p <= 14 ? 690 : 34; }
inline constexpr int workspacePackageModules(int p) { return p == 0 ? 100 : p <= 14 ? 60 : 15; }

namespace detail {

inline std::string workspaceModule(int package, int index, int modules) {
    const std::string id = std::to_string(package) + "_" + std::to_string(index);
    const std::string next = index + 1 < modules && index % 10 != 9 ? "./m" + std::to_string(index + 1) : "";
    std::string out;
    switch (index % 4) {
        case 0:
            out += "'use strict';\n\nconst path = require('path');\n";
            if (!next.empty()) out += "const sibling = require('" + next + "');\n";
            out += "\n/**\n * Formats a record for display, one field a line.\n * @param {object} record\n"
                   " * @param {{width?: number}} options\n */\n";
            out += "function formatRecord" + id + "(record, options = {}) {\n"
                   "  if (typeof record !== 'object' || record === null) {\n"
                   "    throw new TypeError('record must be an object');\n"
                   "  }\n"
                   "  const keys = Object.keys(record).filter((key) => !key.startsWith('_'));\n"
                   "  return keys\n"
                   "    .map((key) => `${key}: ${String(record[key]).padEnd(options.width || 12, ' ')}`)\n"
                   "    .join('\\n');\n"
                   "}\n\n"
                   "function resolveAsset" + id + "(name) {\n"
                   "  return path.join(__dirname, '..', 'assets', name);\n"
                   "}\n\n"
                   "module.exports = { formatRecord" + id + ", resolveAsset" + id + " };\n";
            break;
        case 1:
            out += "const axios = require('axios');\n";
            if (!next.empty()) out += "const { defaults } = require('" + next + "');\n";
            out += "\nconst BASE_URL = process.env.API_URL || 'https://api.example.com/v1';\n"
                   "const TIMEOUT = Number(process.env.API_TIMEOUT || 5000);\n\n";
            out += "async function fetchItems" + id + "(page = 1, query = '') {\n"
                   "  const response = await axios.get(`${BASE_URL}/items`, {\n"
                   "    params: { page, q: query },\n"
                   "    timeout: TIMEOUT,\n"
                   "    headers: { Accept: 'application/json' },\n"
                   "  });\n"
                   "  if (response.status !== 200) {\n"
                   "    throw new Error(`request failed with status ${response.status}`);\n"
                   "  }\n"
                   "  return response.data.items.map((item) => ({ id: item.id, name: item.name, tags: item.tags || [] }));\n"
                   "}\n\n"
                   "async function postEvent" + id + "(event) {\n"
                   "  const body = JSON.stringify({ type: event.type, at: Date.now(), payload: event.payload });\n"
                   "  const res = await fetch(`${BASE_URL}/events`, { method: 'POST', body });\n"
                   "  return res.ok;\n"
                   "}\n\n"
                   "module.exports = { fetchItems" + id + ", postEvent" + id + " };\n";
            break;
        case 2:
            out += "const { EventEmitter } = require('events');\n";
            if (!next.empty()) out += "const helpers = require('" + next + "');\n";
            out += "\nclass Queue" + id + " extends EventEmitter {\n"
                   "  constructor(limit = 8) {\n"
                   "    super();\n"
                   "    this.limit = limit;\n"
                   "    this.pending = [];\n"
                   "    this.running = 0;\n"
                   "  }\n\n"
                   "  push(task) {\n"
                   "    if (typeof task !== 'function') {\n"
                   "      throw new TypeError('a task must be a Function');\n"
                   "    }\n"
                   "    this.pending.push(task);\n"
                   "    this.drain();\n"
                   "  }\n\n"
                   "  drain() {\n"
                   "    while (this.running < this.limit && this.pending.length > 0) {\n"
                   "      const task = this.pending.shift();\n"
                   "      this.running += 1;\n"
                   "      Promise.resolve()\n"
                   "        .then(() => task())\n"
                   "        .then(\n"
                   "          (value) => this.emit('done', value),\n"
                   "          (error) => this.emit('error', error),\n"
                   "        )\n"
                   "        .finally(() => {\n"
                   "          this.running -= 1;\n"
                   "          this.drain();\n"
                   "        });\n"
                   "    }\n"
                   "  }\n"
                   "}\n\n"
                   "module.exports = Queue" + id + ";\n";
            break;
        default:
            if (!next.empty()) out += "const other = require('" + next + "');\n\n";
            out += "const DEBUG = process.env.NODE_ENV !== 'production';\n\n"
                   "function encodeToken" + id + "(token) {\n"
                   "  return Buffer.from(String(token), 'utf8').toString('base64');\n"
                   "}\n\n"
                   "function decodeToken" + id + "(text) {\n"
                   "  const raw = Buffer.from(text, 'base64').toString('utf8');\n"
                   "  if (DEBUG) {\n"
                   "    console.debug('decoded token of length', raw.length);\n"
                   "  }\n"
                   "  return raw;\n"
                   "}\n\n"
                   "function memoize" + id + "(fn) {\n"
                   "  const cache = new Map();\n"
                   "  return function memoized(key) {\n"
                   "    if (!cache.has(key)) {\n"
                   "      cache.set(key, fn.call(this, key));\n"
                   "    }\n"
                   "    return cache.get(key);\n"
                   "  };\n"
                   "}\n\n"
                   "module.exports = { encodeToken" + id + ", decodeToken" + id + ", memoize" + id + " };\n";
            break;
    }
    // The helpers most modules carry: option checks, retries and a small
    // cache, indented as formatters leave them.
    out += "\n/**\n * Validates the options of a call and fills in the defaults.\n *\n"
           " * @param {object} options   the caller's options\n * @returns {object}          the options to use\n */\n"
           "function normalizeOptions" + id + "(options) {\n"
           "  const result = Object.assign({}, DEFAULTS_" + id + ", options);\n"
           "  if (!Number.isInteger(result.retries) || result.retries < 0) {\n"
           "    throw new RangeError(`retries must be a whole number, got ${result.retries}`);\n"
           "  }\n"
           "  if (result.onProgress !== undefined && typeof result.onProgress !== 'function') {\n"
           "    throw new TypeError('onProgress must be a function');\n"
           "  }\n"
           "  return result;\n"
           "}\n\n"
           "const DEFAULTS_" + id + " = Object.freeze({\n"
           "  retries: 3,\n"
           "  delay: 250,\n"
           "  locale: process.env.LANG || 'en-US',\n"
           "});\n\n"
           "async function withRetries" + id + "(operation, options = {}) {\n"
           "  const { retries, delay, onProgress } = normalizeOptions" + id + "(options);\n"
           "  let lastError;\n"
           "  for (let attempt = 0; attempt <= retries; attempt += 1) {\n"
           "    try {\n"
           "      const value = await operation(attempt);\n"
           "      if (onProgress) onProgress({ attempt, done: true });\n"
           "      return value;\n"
           "    } catch (error) {\n"
           "      lastError = error;\n"
           "      if (onProgress) onProgress({ attempt, done: false, message: error && error.message });\n"
           "      await new Promise((resolve) => setTimeout(resolve, delay * 2 ** attempt));\n"
           "    }\n"
           "  }\n"
           "  throw lastError;\n"
           "}\n\n"
           "module.exports.withRetries" + id + " = withRetries" + id + ";\n";
    return out;
}

}  // namespace detail

// Writes the project into `root` (created); the number of files written.
inline int generateWorkspaceProject(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "scripts");
    int written = 0;
    const auto write = [&](const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
        ++written;
    };
    write(root / "package.json",
          R"({"name":"monorepo","private":true,"workspaces":["packages/*"],)"
          R"("scripts":{"postinstall":"node scripts/setup.js","build":"yarn workspaces run build"},)"
          R"("devDependencies":{"jest":"29.7.0"}})");
    std::string lock = "# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.\n# yarn lockfile v1\n\n";
    for (int i = 0; i < 300; ++i) {
        const std::string n = "gen-dep-" + std::to_string(i);
        lock += "\n" + n + "@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://registry.yarnpkg.com/" + n + "/-/" + n +
                "-1.0.0.tgz#0123456789abcdef0123456789abcdef01234567\"\n  integrity sha512-AAAA\n";
    }
    write(root / "yarn.lock", lock);
    write(root / "scripts/setup.js", "const path = require('path');\nconsole.log('setup', path.resolve(__dirname));\n");
    // The root test-runner configuration loads the sources of three packages
    // (about 220 modules) to map their names, as a monorepo's own
    // configuration does.
    write(root / "jest.config.js",
          "const packages = [\n"
          "  require('./packages/pkg-0/src/index'),\n"
          "  require('./packages/pkg-1/src/index'),\n"
          "  require('./packages/pkg-2/src/index'),\n"
          "];\nmodule.exports = { testEnvironment: 'node', projects: packages.map((p, i) => `packages/pkg-${i}`) };\n");
    write(root / "README.md", "# monorepo\n");
    // The root folders beside the packages.
    const auto rootFolder = [&](const std::string& folder, int files) {
        fs::create_directories(root / folder);
        for (int f = 0; f < files; ++f)
            write(root / folder / ("f" + std::to_string(f) + ".js"),
                  "'use strict';\n\nmodule.exports = function " + folder + std::to_string(f) +
                      "(value) {\n  return value === undefined ? null : value;\n};\n");
    };
    rootFolder("eslint", 98);
    rootFolder("benchmark", 61);
    rootFolder("codemods", 54);
    rootFolder("test", 48);
    rootFolder("tools", 64);
    for (int p = 0; p < workspacePackages; ++p) {
        const std::string name = "pkg-" + std::to_string(p);
        const fs::path dir = root / "packages" / name;
        const int modules = workspacePackageModules(p);
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "scripts");
        // One package in ten builds itself when the project is installed.
        const bool builds = p % 10 == 0;
        const std::string scripts =
            builds ? R"("scripts":{"prepare":"node scripts/build.js","test":"jest"},)" : R"("scripts":{"test":"jest"},)";
        write(dir / "package.json", R"({"name":"@monorepo/)" + name +
                                        R"(","version":"1.0.0",)" + scripts +
                                        R"("dependencies":{"axios":"^1.6.0","gen-dep-)" +
                                        std::to_string(p % 300) + R"(":"^1.0.0"}})");
        write(dir / "README.md", "# " + name + "\n\nPart of the monorepo.\n");
        if (builds)
            write(dir / "scripts/build.js", "const index = require('../src/index');\nconsole.log(Object.keys(index));\n");
        std::string index;
        for (int m = 0; m < modules; m += 10) index += "exports.m" + std::to_string(m) + " = require('./m" + std::to_string(m) + "');\n";
        write(dir / "src/index.js", index);
        for (int m = 0; m < modules; ++m)
            write(dir / "src" / ("m" + std::to_string(m) + ".js"), detail::workspaceModule(p, m, modules));
        // The rest are test fixtures, twenty cases a group.
        const int fixtures = workspacePackageFiles(p) - modules - (builds ? 4 : 3);
        for (int f = 0, c = 0; f < fixtures; ++c) {
            const fs::path folder = dir / "test/fixtures" / ("group" + std::to_string(c / 20)) / ("case" + std::to_string(c));
            fs::create_directories(folder);
            write(folder / "input.js", "const value" + std::to_string(c) + " = [1, 2, 3].map((x) => x * 2);\n");
            if (++f == fixtures) break;
            write(folder / "output.js", "var value" + std::to_string(c) + " = [1, 2, 3].map(function (x) {\n  return x * 2;\n});\n");
            ++f;
            if (c % 4 == 0 && f < fixtures) {
                write(folder / "options.json", R"({"sourceType":"module"})");
                ++f;
            }
        }
    }
    return written;
}

}  // namespace tarnu::bench
