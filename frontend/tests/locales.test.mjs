import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { build } from "esbuild";

// The translation module and its users in one bundle, so they share the
// language in force.
async function importI18n() {
  const built = await build({
    stdin: {
      contents:
        'export * from "./frontend/src/lib/i18n.ts"; export { approvalDetail, backendText, sessionLabel } from "./frontend/src/lib/backend_texts.ts";',
      resolveDir: process.cwd(),
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    write: false,
  });
  return import("data:text/javascript," + encodeURIComponent(built.outputFiles[0].text));
}

const folder = join("frontend", "locales");
const read = (file) => JSON.parse(readFileSync(join(folder, file), "utf8"));
const english = read("en.json");
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const accessKeys = (text) => text.split("&").length - 1;

// Every locale present, against the English reference: the same keys, each
// text with the same placeholders and access-key marker, and the languages
// listed under their own names whatever language the interface speaks.
test("every locale has the English keys, placeholders and access keys", () => {
  const files = readdirSync(folder).filter((f) => f.endsWith(".json") && f !== "en.json");
  assert.ok(files.length > 0, "no locale beside English");
  for (const file of files) {
    const locale = read(file);
    const missing = Object.keys(english).filter((key) => !(key in locale));
    const extra = Object.keys(locale).filter((key) => !(key in english));
    assert.deepEqual({ missing, extra }, { missing: [], extra: [] }, file);
    for (const [key, text] of Object.entries(english)) {
      const theirs = locale[key];
      assert.equal(typeof theirs, "string", `${file} ${key}`);
      assert.ok(theirs.trim() !== "", `${file} ${key} is empty`);
      assert.deepEqual(placeholders(theirs), placeholders(text), `${file} ${key}: ${theirs}`);
      assert.equal(accessKeys(theirs), accessKeys(text), `${file} ${key}: ${theirs}`);
      if (key.startsWith("language.")) assert.equal(theirs, text, `${file} ${key}`);
    }
  }
});

test("a chosen locale's texts, English for what it lacks or cannot be read, Intl in its language", async () => {
  const i18n = await importI18n();
  const files = {
    "/locales/de.json": JSON.stringify({ "card.close": "Schließen", "layout.windows": "{n} Fenster" }),
  };
  const fetchText = async (url) => {
    if (!(url in files)) throw new Error(`${url}: 404`);
    return files[url];
  };
  let redrawn = 0;
  i18n.onLocale(() => (redrawn += 1));

  await i18n.setLocale("de", fetchText);
  assert.equal(i18n.locale(), "de");
  assert.equal(redrawn, 1);
  assert.equal(i18n.t("card.close"), "Schließen");
  assert.equal(i18n.t("layout.windows", { n: 3 }), "3 Fenster");
  assert.equal(i18n.t("dialog.cancel"), "Cancel", "a key the locale lacks");
  assert.equal(i18n.t("no.such.key"), "no.such.key");
  assert.equal(i18n.formatNumber(8192), "8.192");
  assert.equal(i18n.formatDay("2026-03-07"), "7. März 2026");
  assert.equal(i18n.formatDay("someday"), "someday");

  // Asking again for the language in force draws nothing anew.
  await i18n.setLocale("de", fetchText);
  assert.equal(redrawn, 1);

  // When two languages are asked in quick turns, the last one asked wins.
  await Promise.all([i18n.setLocale("nl", fetchText), i18n.setLocale("pt-br", fetchText)]);
  assert.equal(i18n.locale(), "pt-br");
  assert.equal(i18n.t("card.close"), "Close", "no pt-br file here: English");
  assert.equal(i18n.formatNumber(8192.5), "8.192,5");
  await i18n.setLocale("en", fetchText);
  assert.equal(i18n.formatNumber(8192), "8,192");
});

test("the back end's English texts that the front end knows show in the interface language", async () => {
  const i18n = await importI18n();
  const german = { "layout.need_two_short": "Ein Layout braucht mindestens zwei Fenster." };
  await i18n.setLocale("de", async () => JSON.stringify(german));
  assert.equal(i18n.backendText(english["layout.need_two_short"]), german["layout.need_two_short"]);
  assert.equal(i18n.backendText(english["ptest.busy"]), english["ptest.busy"], "known, but not in this file: English");
  assert.equal(i18n.backendText("Something else went wrong."), "Something else went wrong.");
  assert.equal(i18n.backendText(german["layout.need_two_short"]), german["layout.need_two_short"]);
});

// The activity lines and approval titles the back end writes are taken from
// its sources, so a new or reworded one that the front end does not know
// shows up here rather than in English on a German screen.
test("every activity line and approval title of the back end shows in German", async () => {
  const i18n = await importI18n();
  await i18n.setLocale("en", async () => "{}");
  await i18n.setLocale("de", async () => readFileSync(join(folder, "de.json"), "utf8"));
  const quoted = (file, pattern) => [...readFileSync(file, "utf8").matchAll(pattern)].map((m) => m[1]);
  const texts = new Set([
    ...quoted("core/tools/tool_status.cpp", /\{"\w+", "([^"]+)"\}/g),
    ...quoted("app/agent/tools/ops/operation_rows.cpp", /\.title = "([^"]+)"/g),
    ...quoted("core/connectors/sql/sql_tools.cpp", /\.title = "([^"]+)"/g),
    // A connector's tool: its name, then its title.
    ...quoted("core/connectors/app_library/app_library_tools.cpp", /"apps_\w+",\s*"([^"]+)"/g),
    ...quoted("core/connectors/email/email_tools.cpp", /"email_\w+",\s*"([^"]+)"/g),
  ]);
  assert.ok(texts.size > 30, `${texts.size} texts read: the patterns no longer match the sources`);
  const untranslated = [...texts].filter((text) => i18n.backendText(text) === text);
  assert.deepEqual(untranslated, []);
  assert.equal(
    i18n.backendText(
      "The model is very busy right now and couldn't take your request. Please try again in about 12 seconds.",
    ),
    "Das Modell ist gerade sehr ausgelastet und konnte deine Anfrage nicht annehmen. Versuch es in etwa 12 Sekunden noch einmal.",
  );
  assert.equal(i18n.backendText("Opened \u201cDice\u201d in window 2."), "\u201eDice\u201c in Fenster 2 geöffnet.");
  await i18n.setLocale("en", async () => "{}");
});

// The texts a C++ source answers: whole literals given to `fail` or kept as
// named constants, and concatenations ("Opened " + path + " (" + n +
// " tables).") with each part that is not a literal written as "X".
const LITERAL = String.raw`"(?:[^"\\]|\\.)*"`;
const OPERAND = String.raw`(?:${LITERAL}|[\w:>.\-*]+(?:\([^()"]*(?:\([^()"]*\))?[^()"]*\))?)`;
// A C++ string literal's text; "\xE2\x80\xA6" and the like are UTF-8 bytes,
// "\u201C" a character.
const cString = (literal) =>
  Buffer.concat(
    [...literal.slice(1, -1).matchAll(/\\x([0-9a-fA-F]{2})|\\u([0-9a-fA-F]{4})|\\(.)|([^\\]+)/gs)].map(
      ([, hex, unicode, escaped, plain]) =>
        hex
          ? Buffer.from([parseInt(hex, 16)])
          : unicode
            ? Buffer.from(String.fromCharCode(parseInt(unicode, 16)))
            : Buffer.from(plain ?? { n: "\n", t: "\t" }[escaped] ?? escaped),
    ),
  ).toString("utf8");
const literalText = (source) => [...source.matchAll(new RegExp(LITERAL, "g"))].map((m) => cString(m[0])).join("");
// The calls that make a refusal of a text: `fail("…")`, `refuse("…")`,
// `Error::refused("…")`, `Error("…")`.
const REFUSAL = String.raw`(?:\bfail|\brefused?|\bError::\w+|\bError)\(`;
function sourceTexts(file) {
  const source = readFileSync(file, "utf8");
  const texts = new Set();
  for (const m of source.matchAll(new RegExp(String.raw`${REFUSAL}((?:\s*${LITERAL})+)\s*\)`, "g")))
    texts.add(literalText(m[1]));
  for (const m of source.matchAll(
    new RegExp(String.raw`constexpr (?:const char\*|std::string_view) k\w+ =((?:\s*${LITERAL})+);`, "g"),
  ))
    texts.add(literalText(m[1]));
  const joined = new RegExp(String.raw`(?:${REFUSAL}|return |\+= )(${OPERAND}(?:\s*\+\s*${OPERAND})+)\s*[;)]`, "g");
  for (const m of source.matchAll(joined)) {
    const parts = [...m[1].matchAll(new RegExp(String.raw`${LITERAL}|[^+\s][^+]*?(?=\s*\+|\s*$)`, "g"))];
    texts.add(parts.map((p) => (p[0].startsWith('"') ? cString(p[0]) : "X")).join(""));
  }
  return texts;
}

// The texts the app library's connector gives an approval card to say what
// an operation does: each `return` or assignment of its `describe_call`
// that starts with a word, every part that is not a literal written as "X".
function libraryDescriptions() {
  const source = readFileSync("core/connectors/app_library/app_library_connector.cpp", "utf8");
  const body = /::describe_call\([\s\S]*?\n\}/.exec(source);
  assert.ok(body, "the app library's descriptions are no longer where they were");
  return [...body[0].matchAll(/(?:\breturn|[^=!<>]=)\s+([^;]+);/g)]
    .map((m) =>
      m[1]
        // A literal given to a call is part of a value.
        .replace(new RegExp(LITERAL, "g"), (literal, at, all) => (/[(,]\s*$/.test(all.slice(0, at)) ? "_" : literal))
        .split(new RegExp(`(${LITERAL})`))
        .map((piece) => (piece.startsWith('"') ? cString(piece) : piece.replace(/[\s+]/g, "") ? "X" : ""))
        .join(""),
    )
    .filter((text) => /^[A-WYZ]/.test(text));
}

async function germanBackend() {
  const i18n = await importI18n();
  await i18n.setLocale("en", async () => "{}");
  await i18n.setLocale("de", async () => readFileSync(join(folder, "de.json"), "utf8"));
  return i18n;
}

// The /connectors card shows what a connector's test answers and the
// refusals of its settings; both are taken from the sources, so a new or
// reworded one shows up here rather than in English on a German card.
test("every connector test answer and settings refusal of the /connectors card shows in German", async () => {
  const i18n = await germanBackend();
  const sources = [
    "app/commands/connectors/connector_commands.cpp",
    "app/connectors/save_connector.cpp",
    "app/connectors/connector_settings.cpp",
    "app/connectors/entered_values.cpp",
    "core/connectors/email/email_connector.cpp",
    "core/connectors/email/email_config.cpp",
    "core/connectors/sqlite/sqlite_files.cpp",
    "core/connectors/sqlite/sqlite_tool_task.cpp",
    "core/connectors/sqlserver/sqlserver_calls.cpp",
    "core/connectors/sqlserver/sqlserver_connections.cpp",
    "core/connectors/sqlserver/sqlserver_values.cpp",
    "core/connectors/app_library/app_library_connector.cpp",
    "core/connectors/postgres/postgres_session.cpp",
    "core/connectors/plugin/connector.cpp",
    "app/connectors/mcp/mcp_server_connector.cpp",
  ];
  // What these sources answer the model rather than the card (tool calls,
  // statements, labels), and what the card still shows in English: a
  // server's or a library's own words around a value.
  const elsewhere = new Set([
    "•••",
    " X",
    " (X)",
    "X.",
    "X=X",
    "SQL Server (X)",
    "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nX\n;IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;",
    "Multiple statements provided",
    "Wrong number of parameters passed to query. Got X, needed X",
    "`query` only runs reads. To change data or structure use `execute`.",
    "Unknown SQLite tool `X`.",
    "`X` is not one of the configured databases: X.",
    "Connections (pass one as `connection`; the first is the default): X.",
    "Can't connect to X:X: X",
    "query returned an unexpected number of rows",
    "The address `X` is not valid: X. Check the settings in /connectors.",
    "X: only https is allowed (http only for this computer).",
    "The address `X` is not valid. Check the settings in /connectors.",
    "Argument `X` must be a X.",
    "Missing argument `X`.",
    "The value for header `X` is not valid.",
    "The answer is too large (X bytes).",
    "The server answered with a redirect (HTTP X), which is not followed.",
    "X answered HTTP X: X",
    "Unknown tool `X`.",
    "`X` needs the app library.",
    "This operation is not available.",
    "it could not be started (X). Tell the user to check it with /connectors.",
    "The MCP server is not running.",
    "`sql` is empty.",
    "Tool arguments must be an object.",
    "/dev/null/none",
    "XTXX",
    "\n\nX",
  ]);
  // What an approval card says the app library's operations do is read
  // below, with the card's own translation.
  const described = libraryDescriptions();
  const texts = new Set(sources.flatMap((file) => [...sourceTexts(file)]).filter((text) => !described.includes(text)));
  // One SQL Server connection's problems, as the settings' refusal words
  // them for the main connection: capitalised, with a full stop.
  const problems = readFileSync("core/connectors/sqlserver/sqlserver_connections.cpp", "utf8").match(
    /sqlserver_connection_problem\([^)]*\) \{([\s\S]*?)\n\}/,
  );
  assert.ok(problems, "the SQL Server connection check is no longer where it was");
  for (const m of problems[1].matchAll(/return "([a-z][^"]*)";/g))
    if (!m[1].startsWith("fill in the server")) texts.add(m[1][0].toUpperCase() + m[1].slice(1) + ".");
  for (const text of [...texts]) if (/^[a-z]/.test(text) && !elsewhere.has(text)) texts.delete(text);
  for (const text of elsewhere) assert.ok(texts.has(text), `"${text}" is no longer in the sources`);
  const shown = [...texts].filter((text) => !elsewhere.has(text));
  assert.ok(shown.length > 25, `${shown.length} texts read: the patterns no longer match the sources`);
  // A note in brackets follows another answer.
  const answer = (text) => (text.startsWith("(") ? `X ${text}` : text);
  assert.deepEqual(
    shown.filter((text) => i18n.backendText(answer(text)) === answer(text)),
    [],
  );

  // Answers of several lines go line by line, and an error under a heading
  // is itself translated when known.
  const cases = [
    [
      'Reading (IMAP): Could not sign in.\nSending (SMTP): timed out. Port 465 works with SMTP security "ssl", not "starttls". Change it and test again.',
      "Lesen (IMAP): Could not sign in.\nSenden (SMTP): timed out. Port 465 funktioniert mit der SMTP-Sicherheit „ssl“, nicht „starttls“. Ändere sie und teste noch einmal.",
    ],
    [
      "Sales: Connected: Microsoft SQL Server 2022.\nHR: Unknown connector.",
      "Sales: Verbunden: Microsoft SQL Server 2022.\nHR: Unbekannter Konnektor.",
    ],
    ["Opened /home/ann/a.db (3 tables).", "/home/ann/a.db geöffnet (3 Tabellen)."],
    [
      "Save the settings first. (A password saved for this connector can't be opened on this computer: it was saved on another one. Enter it again, or set a vault password in /security on each computer.)",
      "Speichere zuerst die Einstellungen. (Ein für diesen Konnektor gespeichertes Passwort lässt sich auf diesem Computer nicht öffnen: Es wurde auf einem anderen gespeichert. Gib es noch einmal ein oder lege auf jedem Computer in /security ein Tresor-Passwort fest.)",
    ],
    ["IMAP port must be a number between 1 and 65535.", "Der IMAP-Port muss eine Zahl zwischen 1 und 65535 sein."],
    ["The port must be a number.", "Der Port muss eine Zahl sein."],
    ["Could not sign in as nobody.", "Could not sign in as nobody."],
    // One of several SQL Server connections: its problem is translated too.
    [
      "Connection Sales: fill in the user, or sign in with windows.",
      "Verbindung Sales: Gib den Benutzer an oder melde dich mit windows an.",
    ],
    ["Connection HR: fill in the server and the database.", "Verbindung HR: Gib den Server und die Datenbank an."],
    ["Connection HR: something new.", "Verbindung HR: something new."],
  ];
  for (const [text, german] of cases) assert.equal(i18n.backendText(text), german);
  await i18n.setLocale("en", async () => "{}");
});

// An approval card shows what a library operation does in the interface
// language, a change note after it as written, and any other detail as it
// came.
test("every approval description of the app library shows in German", async () => {
  const i18n = await germanBackend();
  const described = libraryDescriptions();
  assert.ok(described.length > 7, `${described.length} texts read: the pattern no longer matches the source`);
  assert.deepEqual(
    described.filter((text) => i18n.approvalDetail(text) === text),
    [],
  );
  const cases = [
    ["Show app #4 in window 2.", "App Nr. 4 in Fenster 2 zeigen."],
    [
      "Save new HTML (3 KB) as a new version of app #7.\n\nMake the buttons blue.",
      "Neues HTML (3 KB) als neue Version von App Nr. 7 speichern.\n\nMake the buttons blue.",
    ],
    ['Add the app "Dice" (2 KB) to the library.', "Die App \u201eDice\u201c (2 KB) zur Bibliothek hinzufügen."],
    ["rm -rf /tmp/x\n\nRead the HTML of app #1.", "rm -rf /tmp/x\n\nRead the HTML of app #1."],
    ["Connected.", "Connected."],
    // The other operations' own words, whole, with what they name as it came.
    [
      "The model asks for shell, which it was not given for this request.\n\nThe model says: to list files\n\n" +
        "Allowing it only lets the model ask: each command it runs still needs your approval.",
      "Das Modell bittet um shell, das es für diese Anfrage nicht bekommen hat.\n\nDas Modell sagt: to list files\n\n" +
        "Wenn du es erlaubst, darf das Modell nur fragen: Jeder Befehl, den es ausführt, braucht weiterhin deine Zustimmung.",
    ],
    [
      'Copy /home/a/b.csv into the database as "b.csv"',
      "/home/a/b.csv als \u201eb.csv\u201c in die Datenbank kopieren",
    ],
    ["The code ending 7Q2X stops working.", "Der Code, der auf 7Q2X endet, gilt nicht mehr."],
    [
      "3 invite codes. Each one makes a power-user account with $5 of model credit, once, within 30 days.\n\n" +
        'Batch "Spring", for ana@example.org, to pass on to friends.',
      "3 Einladungscodes. Jeder erstellt einmalig ein Power-User-Konto mit 5 $ Modellguthaben, innerhalb von 30 Tagen." +
        "\n\nStapel \u201eSpring\u201c, für ana@example.org, zum Weitergeben an Freunde.",
    ],
    [
      "1 invite code. Each one makes a power-user account with $5 of model credit, once, within 30 days.\n\n",
      "1 Einladungscode. Jeder erstellt einmalig ein Power-User-Konto mit 5 $ Modellguthaben, innerhalb von 30 Tagen.\n\n",
    ],
  ];
  for (const [text, german] of cases) assert.equal(i18n.approvalDetail(text), german);
  await i18n.setLocale("en", async () => "{}");
});

// The label of the button that allows for the session, taken from the
// operations' source: every "Allow …" text.
test("every session label of an approval card shows in German", async () => {
  const i18n = await germanBackend();
  const source = readFileSync("app/agent/tools/ops/operation_rows.cpp", "utf8");
  const labels = [...new Set([...source.matchAll(/"((?:Allow|Always allow) [^"]*)"/g)].map((m) => m[1]))];
  assert.ok(labels.length > 8, `${labels.length} labels read: the pattern no longer matches the source`);
  const sample = (label) => label.replaceAll("{}", "example.org");
  assert.deepEqual(
    labels.filter((label) => i18n.sessionLabel(sample(label)) === sample(label)),
    [],
  );
  const cases = [
    ["Allow this host this session", "diesen Host in dieser Sitzung erlauben"],
    ["Allow changes to this connector this session", "Änderungen an diesem Konnektor in dieser Sitzung erlauben"],
    ["Always allow api.example.org", "api.example.org immer erlauben"],
    ["Allow something new", "Allow something new"],
  ];
  for (const [text, german] of cases) assert.equal(i18n.sessionLabel(text), german);
  await i18n.setLocale("en", async () => "{}");
});

// The refusals the library's, the files' and the settings' commands answer,
// taken from their sources like the connectors' above.
test("every refusal of the library, files and settings commands shows in German", async () => {
  const i18n = await germanBackend();
  const folders = ["app/commands/library", "app/commands/versions", "app/commands/vfiles", "app/commands/app_files"];
  const sources = [
    ...folders.flatMap((dir) =>
      readdirSync(dir)
        .filter((file) => file.endsWith(".cpp"))
        .map((file) => join(dir, file)),
    ),
    "app/commands/folders/folder_commands.cpp",
    "app/commands/settings_commands.cpp",
    "app/commands/model_commands.cpp",
    "app/commands/vault_commands.cpp",
    "core/folders/shared_folder_name.hpp",
  ];
  // Codes the front end reads rather than shows, and texts shown elsewhere
  // than as a refusal (a version's note, a result).
  const elsewhere = new Set([
    "busy",
    "too_large",
    "empty",
    "unreadable",
    "data:image/",
    "Edited the code",
    "Opened from your library.",
  ]);
  const texts = new Set(sources.flatMap((file) => [...sourceTexts(file)]));
  for (const text of elsewhere) assert.ok(texts.has(text), `"${text}" is no longer in the sources`);
  const shown = [...texts].filter((text) => !elsewhere.has(text) && /^[A-Z]/.test(text));
  assert.ok(shown.length > 20, `${shown.length} texts read: the patterns no longer match the sources`);
  assert.deepEqual(
    shown.filter((text) => i18n.backendText(text) === text),
    [],
  );
  assert.equal(
    i18n.backendText("Could not save: That file no longer exists."),
    "Speichern nicht möglich: Diese Datei gibt es nicht mehr.",
  );
  await i18n.setLocale("en", async () => "{}");
});

// The refusals of every other command and of the account server's calls,
// shown on a card's error line or in a toast, taken from their sources like
// the ones above.
test("every refusal of the other commands and the account server shows in German", async () => {
  const i18n = await germanBackend();
  const files = (dir, ends) =>
    readdirSync(dir)
      .filter((file) => ends.some((end) => file.endsWith(end)))
      .map((file) => join(dir, file));
  const sources = [
    ...files("app/commands", [".cpp"]),
    ...files("app/commands/file_intake", [".cpp"]),
    "app/commands/connectors/review_commands.cpp",
    ...files("app/library/app_files", [".cpp"]),
    ...files("core/account", [".cpp", ".hpp"]),
    "core/tabular/tabular_read.hpp",
  ];
  // Texts that are no refusal the person reads: a header, a code's
  // separator, a call the server answers that the program never makes.
  // A store method the server has no call for is a fault of the program.
  const elsewhere = new Set(["Bearer X", "X:X", "Not a groups call.", "X is not available with an API server"]);
  const texts = new Set(sources.flatMap((file) => [...sourceTexts(file)]));
  for (const text of elsewhere) assert.ok(texts.has(text), `"${text}" is no longer in the sources`);
  const shown = [...texts].filter((text) => !elsewhere.has(text) && /^[A-Z]/.test(text));
  assert.ok(shown.length > 40, `${shown.length} texts read: the patterns no longer match the sources`);
  assert.deepEqual(
    shown.filter((text) => i18n.backendText(text) === text),
    [],
  );

  // The account server's failures, in lower case as the client words them:
  // the frame in German, the server's and the transport's own words kept.
  const cases = [
    [
      "the API server at https://lib.example answered 409 That email is taken.",
      "Der Server unter https://lib.example antwortete 409: That email is taken.",
    ],
    [
      "could not reach the API server at https://lib.example: Couldn't connect to server",
      "Der Server unter https://lib.example ist nicht erreichbar: Couldn't connect to server",
    ],
    [
      "the server speaks protocol 3 but this app speaks 2; update whichever is older",
      "Der Server spricht Protokoll 3, diese App aber 2; aktualisiere die ältere Seite.",
    ],
    [
      "Could not store the key in the OS keychain: no D-Bus",
      "Der Schlüssel ließ sich nicht im Schlüsselbund des Systems speichern: no D-Bus",
    ],
  ];
  for (const [text, german] of cases) assert.equal(i18n.backendText(text), german);
  await i18n.setLocale("en", async () => "{}");
});

test("the data host's answers that the sharing cards show are the host's own texts and show in German", async () => {
  const i18n = await importI18n();
  await i18n.setLocale("en", async () => "{}");
  await i18n.setLocale("de", async () => readFileSync(join(folder, "de.json"), "utf8"));
  const sources = ["frontend/src/data/host.ts", "frontend/src/data/module.ts"]
    .map((f) => readFileSync(f, "utf8"))
    .join("\n");
  const german = read("de.json");
  const keys = Object.keys(english).filter((key) => key.startsWith("datahost."));
  assert.ok(keys.length > 0);
  for (const key of keys) {
    assert.ok(sources.includes(JSON.stringify(english[key])), `${key} is a text of the data host`);
    assert.equal(i18n.backendText(english[key]), german[key], key);
  }
  await i18n.setLocale("en", async () => "{}");
});
