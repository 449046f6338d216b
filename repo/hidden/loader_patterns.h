/*
 * Holds the regular expressions as plain constant text, to be compiled elsewhere. Raw strings with
 * the delimiter "re" are needed because several patterns contain a parenthesis followed by a
 * quote, which would end an undelimited raw string. Some patterns repeat alternatives of others:
 * kNetworkOrDecoding contains those of kNetworkCall and kDecoder, so a change to one has to be
 * carried over to keep them in step. Many repeats have an upper bound, which limits how far a
 * single start can search.
 */
#pragma once
// The pattern texts of the loader rules and their checks, in the ICU
// dialect. Their lengths matter to the tests that pin them; edit with care.
#include <string_view>

namespace tarnu::LoaderRules::Patterns {

// The quoted name must be the first argument: Function('require', body) matches, Function('a',
// 'require') does not.
constexpr std::string_view kL1 = R"re(\bFunction\s*\(\s*['"`]require['"`])re";
// Buffer.from appears twice on purpose. The first form allows one level of inner parentheses, so
// it takes Buffer.from(get(x), 'base64'); the second stops at the first closing parenthesis and
// would miss that.
constexpr std::string_view kNetworkOrDecoding = R"re(\baxios\b|\bfetch\s*\(|\brequest\s*\(|\bhttps?\.(get|request)\s*\(|\bgot\s*\(|XMLHttpRequest|\bneedle\b|\bundici\b|\b(?:require\s*\(\s*|from\s+)['"](?:node:)?(?:https?|http2|net|tls|dgram|dns|node-fetch)['"]|\bWebSocket\b|\bresolveTxt\s*\(|\bJsonRpcProvider\b|\bethers\.Contract\b|\bnew\s+Contract\s*\(|\bnew\s+Web3\b|eth_call|\bgetTransaction(?:Receipt)?\s*\(|\b(?:exec|execSync|spawn|spawnSync|execFile|execFileSync)\s*\([^)]{0,200}\b(?:curl|wget)\b|\b(?:inflate|inflateRaw|gunzip|unzip|brotliDecompress)(?:Sync)?\s*\(|Buffer\.from\s*\((?:[^()\n]|\([^()\n]*\)){1,300}?,\s*['"](?:base64|base64url|hex)['"]\s*\)|Buffer\.from\s*\([^)]{1,300}?['"](?:base64|base64url|hex)['"]|\batob\s*\(|['"`][^'"`\n]{0,16}(?:ABCDEFGHIJKLMNOPQRSTUVWXYZ|abcdefghijklmnopqrstuvwxyz)[^'"`\n]{30,}['"`]|fromC(?:harCode|odePoint)\s*(?:\.apply\s*\(|\(\s*\.\.\.)|\.map\s*\([^)]{0,120}fromC(?:harCode|odePoint)|charCodeAt\s*\([^)]*\)\s*\^|\^\s*[\w$.\[\]]+\.charCodeAt|\.split\(\s*(?:''|"")\s*\)\s*\.reverse\(\s*\)\s*\.join\()re";
constexpr std::string_view kL1Constructor = R"re(\bnew\s*\(\s*Function\.constructor\s*\)|\bFunction\.constructor\s*\()re";
// Up to four quoted parameter names may stand before the response, as in Function('require',
// res.data). A field is needed: eval(res.data) matches, eval(data) does not.
constexpr std::string_view kL2Response = R"re(\b(eval|Function)\s*\(\s*(?:['"`][\w$]+['"`]\s*,\s*){0,4}(await\s+)?[\w$.]*\b(data|body|response|res|resp|result|err|error|e)\b\.(response\.)?(data|body)\b)re";
constexpr std::string_view kL2Await = R"re(\beval\s*\(\s*await\s+(fetch|axios|got|request)\b)re";
constexpr std::string_view kL2ErrorBody = R"re(\.catch\s*\(\s*(?:async\s*)?\(?\s*(\w+)\s*\)?\s*=>[\s\S]{0,300}?\1\.response\??\.data)re";
constexpr std::string_view kRunCode = R"re(\beval\s*\(|\bFunction\s*\(|Function\.constructor|\bvm\.runIn\w+|\.runInThisContext\s*\()re";
constexpr std::string_view kL2Keys = R"re(\.data\.(model|cookie|content|message|s1|s2)\b)re";
// The lookahead lets single variables pass: post(u, process.env) matches, post(u,
// process.env.PORT) does not.
constexpr std::string_view kL9 = R"re(\.(post|put)\s*\([^;]{0,200}process\.env\b(?!\s*(?:\.|\[|\?\.))|JSON\.stringify\s*\(\s*process\.env\s*\))re";
constexpr std::string_view kNetworkCall = R"re(\baxios\b|\bfetch\s*\(|\brequest\s*\(|\bhttps?\.(get|request)\s*\(|\bgot\s*\(|XMLHttpRequest|\bneedle\b|\bundici\b)re";
// A bare eval of just "require" or "this" is left out; a call through a dot, such as global.eval,
// is taken by the second alternative whatever its argument.
constexpr std::string_view kL10With = R"re((?<!\.)\beval\s*\((?!\s*(?:"(?:require|this)"|'(?:require|this)')\s*\))|\.\s*eval\s*\(|Function\.constructor|\bFunction\s*\(\s*['"`]require|charCodeAt\([^)]*\)\s*\^|\^\s*\w+\.charCodeAt)re";
// The closing lookahead also rejects a shortened match: for ".cache/.a1b2c34-x" seven digits fail
// at the hyphen and six fail at the next digit.
constexpr std::string_view kL12CacheRun = R"re(\.cache['"`]?\s*(?:/|,\s*['"`])\s*\.[0-9a-fA-F]{6,}(?![\w-]))re";
constexpr std::string_view kProcessStart = R"re(\b(?:spawn|spawnSync|exec|execSync|execFile|execFileSync|fork)\s*\()re";
// Two limits: 80 blanks after a visible character, or 150 where nothing visible precedes them. An
// indentation of 100 blanks is therefore accepted as ordinary.
constexpr std::string_view kL4 = R"re([^\s][ \t]{80,}[^\s]|^[ \t]{150,}[^\s])re";
constexpr std::string_view kL7Stage2 = R"re(/pdown\b|/client/\d+|/brow/|[~/]\.npl\b|[~/]\.n2/|scoped_dir|x-secret-header|:(1224|1244)\b)re";
constexpr std::string_view kDocumentExport = R"re(/document/d/[\w-]+/export)re";
// Quotes and blanks end the search, so both parts must lie within one address.
constexpr std::string_view kFileShareDownload = R"re(/uc\?[^'"`\s]*export=download)re";
constexpr std::string_view kL3ExampleEnv = R"re((dotenv|config)\s*\([^)]{0,120}\.example)re";
constexpr std::string_view kL5 = R"re(global\[['"][^'"]{1,4}['"]\]\s*=\s*(require|module)\b|rmcej%otb%|Cot%3t=shtP|_\$_1e42|\beval\s*\(|\bnew\s+Function\b|fromCharCode\s*\(\s*\d+\s*,\s*\d+\s*,\s*\d+|(\\x[0-9a-fA-F]{2}){20,})re";
// For these names the assigned value does not matter: global['r'] = 1 matches here, but not in
// kL5, which wants require or module after the sign.
constexpr std::string_view kL5Marker = R"re(global\[['"](?:!|_V|r)['"]\]\s*=|rmcej%otb%|Cot%3t=shtP|_\$_1e42)re";
// Neither repeat can cross a line break, so the gap must follow on the line where the exported
// value starts.
constexpr std::string_view kL5AfterExport = R"re((?:module\.exports\s*=|export\s+default\b)[^\n]{0,300}?[ \t]{80,}[^\s])re";
// The possessive blanks keep the lookahead honest: with an ordinary repeat, ".exec( )" would match
// by giving the blank back. After a shell's "-c" a literal argument is passed over, so ["sh",
// "-c", cmd] matches and ["sh", "-c", "ls"] does not.
constexpr std::string_view kPython = R"re((?<![.\w])(?:(?:__)?builtins(?:__)?\.)?(?:exec|eval|compile|__import__)\s*\(|\.(?:exec|eval)\s*\(\s*+(?!\))|\bos\.(?:system|popen)\s*\(|\b(?:marshal|pickle)\.loads\s*\(|b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify|\b(?:subprocess\.\w+|os\.(?:exec|spawn)\w*)\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*?(?:codecs\.decode|bytes\.fromhex|requests\.|urlopen|urllib|httpx)|\bsubprocess\.\w+\s*\(\s*\[\s*(?:['"](?:[^'"]*/)?(?:sh|bash|zsh|dash|python[0-9.]*|perl|ruby|node)['"]|sys\.executable)\s*,\s*['"]-c['"]\s*,\s*+(?!['"])|\bos\.(?:exec|spawn)\w*\s*\((?:[^()]|\([^()]*\)){0,400}?(?:['"](?:[^'"]*/)?(?:sh|bash|zsh|dash|python[0-9.]*|perl|ruby|node)['"]|sys\.executable)\s*,\s*['"]-c['"]\s*,\s*+(?!['"]))re";
constexpr std::string_view kPythonNetwork = R"re(urllib\.request|urlopen\s*\(|requests\.(get|post)|http\.client|socket\.socket|pip\s+install)re";
constexpr std::string_view kBuildRs = R"re(Command::new\s*\(\s*"(curl|wget|sh|bash|zsh|python3?|osascript)"|\breqwest::|\bureq::|TcpStream::connect)re";
// The bare word is enough for subprocess, so an import line alone makes a file count as one that
// starts processes.
constexpr std::string_view kProcess = R"re(\bsubprocess\b|create_subprocess_|\bpty\b|\bos\.(?:exec|spawn|posix_spawn|system|popen)|\bfrom\s+os\s+import\b|\brunpy\b|\bexec_module\b|\bimportlib\b|\b(?:exec|eval|compile)\s*\()re";
// The group holds the decoder name without its module, so json.loads(base64.b64decode( yields just
// b64decode as the part to blank.
constexpr std::string_view kJsonDecode = R"re(json\.loads\(\s*(?:\w+\.)?\w*?(b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify))re";
// The double negative means the start of the text or the place after a line break, without needing
// multiline mode. The match ends at a semicolon, which leaves code after the import out of it.
constexpr std::string_view kImportLine = R"re((?<![^\r\n])[ \t]*(?:from[ \t]+[\w.]+[ \t]+)?import[ \t][^;\r\n]*)re";
constexpr std::string_view kPythonDecoder = R"re(b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify)re";
// In the eval branch the lookahead also refuses a blank, so eval( 'x') cannot match by giving one
// back; eval(x) does match.
constexpr std::string_view kRunner = R"re((?<![\w$.])eval\s*\(\s*(?!['"`)\s])|(?<![\w$.])(?:new\s+)?Function\s*\(\s*(?!this\b)(?:(?:['"`][\w$, ]*['"`]|[\w$]+)\s*,\s*){0,4}(?!['"`])[A-Za-z_$][\w$.\[\]]*\s*\)|\bvm\.(?:runIn(?:This|New)?Context|compileFunction)\s*\(\s*(?!['"`])|\bnew\s+vm\.Script\s*\(\s*(?!['"`])|\._compile\s*\(\s*(?!['"`]))re";
constexpr std::string_view kDecoder = R"re(Buffer\.from\s*\([^)]{1,300}?['"](?:base64|base64url|hex)['"]|\batob\s*\(|['"`][^'"`\n]{0,16}(?:ABCDEFGHIJKLMNOPQRSTUVWXYZ|abcdefghijklmnopqrstuvwxyz)[^'"`\n]{30,}['"`]|fromC(?:harCode|odePoint)\s*(?:\.apply\s*\(|\(\s*\.\.\.)|\.map\s*\([^)]{0,120}fromC(?:harCode|odePoint)|charCodeAt\s*\([^)]*\)\s*\^|\^\s*[\w$.\[\]]+\.charCodeAt|\.split\(\s*(?:''|"")\s*\)\s*\.reverse\(\s*\)\s*\.join\()re";
constexpr std::string_view kCharCodeWord = R"re((?<![\w$'"`])fromC(?:harCode|odePoint)\b(?!['"`]))re";
// Covers both spellings of the member, Buffer.from( and Buffer['from'](.
constexpr std::string_view kBufferFrom = R"re(\bBuffer\s*(?:\.\s*from|\[\s*['"`]from['"`]\s*\])\s*\()re";
constexpr std::string_view kFileRead = R"re(\b(?:readFileSync|readFile|readdirSync|readdir|createReadStream)\s*\()re";
constexpr std::string_view kAssetReference = R"re(['"`][^'"`\n]*\.(?:svg|png|jpe?g|gif|ico|webp|woff2?|ttf|otf|eot|css|txt|dat|bin|log|dict|list|npl)['"`]|<!--)re";
// An empty array is truthy, so the doubly negated condition is true on each pass.
constexpr std::string_view kEndlessLoop = R"re(while\s*\(\s*!!\s*\[\s*\]\s*\))re";
constexpr std::string_view kProgramWord = R"re(\b(function|require|eval|Function|const|var|let)\b|=>|try\s*\{)re";
// The word boundary sets a ceiling as well: a name with seven hex digits does not match.
constexpr std::string_view kHexName = R"re(\b_0x[0-9a-f]{4,6}\b)re";
constexpr std::string_view kPatternSourceMarkers = R"re(\\[sbdw]|\\\(|\[\^)re";
// Tells import lines that masking should leave alone: an alias, a parenthesised list or a
// continued line.
constexpr std::string_view kAliasTest = R"re(\bas\b|[(\\])re";
// The lookbehind refuses a start in the middle of a longer base64 run, where the groups of four
// would be out of step. Group 1 takes the padding along.
constexpr std::string_view kWebAddress = R"re((?<![A-Za-z0-9+/])(aHR0c[A-Za-z0-9+/]{12,}={0,2}))re";
constexpr std::string_view kMapCall = R"re(\.map\s*\()re";
constexpr std::string_view kCharCodeAt = R"re(\.charCodeAt\s*\()re";

}  // namespace tarnu::LoaderRules::Patterns
