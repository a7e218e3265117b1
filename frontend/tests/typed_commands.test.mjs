// The typed command API: the compiler refuses a command name that is not
// declared and an argument of the wrong type, and the calls reach the
// transport by name with their arguments.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "esbuild";
import ts from "typescript";

const frontend = resolve("frontend");
const config = ts.parseJsonConfigFileContent(
  JSON.parse(readFileSync(join(frontend, "tsconfig.json"), "utf8")),
  ts.sys,
  frontend,
);

const card = (body) =>
  `import type { Api } from "./lib/api";\nexport async function card(commands: Api) {\n${body}\n}\n`;

// Card-like modules that use the API, type-checked in one program together
// with the whole front end (creating a program is the slow part).
const probes = {
  right: card(
    `const status = await commands.set_language({ language: "de" });\nconst lang: string | null = status.language;\nvoid lang;`,
  ),
  name: card(`await commands.set_langauge({ language: "de" });`),
  type: card(`await commands.set_language({ language: 5 });`),
  loose: card(`const args: Record<string, unknown> = { enabled: true };\nawait commands.set_coach(args);`),
};
const probeFile = (name) => join(frontend, "src", `__typed_commands_probe_${name}.ts`);
const host = ts.createCompilerHost(config.options);
const read = host.readFile.bind(host);
const exists = host.fileExists.bind(host);
const sources = new Map(Object.entries(probes).map(([name, text]) => [probeFile(name), text]));
host.readFile = (name) => sources.get(resolve(name)) ?? read(name);
host.fileExists = (name) => sources.has(resolve(name)) || exists(name);
const program = ts.createProgram([...config.fileNames, ...sources.keys()], config.options, host);
const diagnostics = ts.getPreEmitDiagnostics(program);

function errorsOf(name) {
  return diagnostics
    .filter((d) => d.file && resolve(d.file.fileName) === probeFile(name))
    .map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
}

test("a card that calls declared commands with the right arguments compiles", () => {
  assert.deepEqual(errorsOf("right"), []);
});

test("a command name that is not declared fails the type check", () => {
  const errors = errorsOf("name");
  assert.equal(errors.length, 1);
  assert.match(errors[0], /Property 'set_langauge' does not exist/);
});

test("a wrong argument type fails the type check", () => {
  const errors = errorsOf("type");
  assert.equal(errors.length, 1);
  assert.match(errors[0], /Type 'number' is not assignable to type 'string'/);
});

test("a bare name with a loose record is not the way in any more", () => {
  const errors = errorsOf("loose");
  assert.equal(errors.length, 1);
});

test("the checked-in mistakes (tests/types) are each refused, or the type check fails", () => {
  const errors = diagnostics
    .filter((d) => !d.file || !sources.has(resolve(d.file.fileName)))
    .map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  assert.deepEqual(errors, []);
  assert.ok(config.fileNames.some((f) => f.endsWith("tests/types/commands.typecheck.ts")));
});

test("each declared command reaches the transport by its name with its arguments", async () => {
  const source = (await build({ entryPoints: ["frontend/src/lib/api.ts"], bundle: true, format: "esm", write: false }))
    .outputFiles[0].text;
  const { commandsOver, COMMANDS } = await import("data:text/javascript," + encodeURIComponent(source));
  const sent = [];
  const commands = commandsOver(async (name, args) => (sent.push([name, args]), "answer"));
  assert.equal(await commands.set_language({ language: "fr" }), "answer");
  await commands.get_status();
  assert.deepEqual(sent, [
    ["set_language", { language: "fr" }],
    ["get_status", {}],
  ]);
  assert.deepEqual(Object.keys(commands), Object.keys(COMMANDS));
  assert.ok(Object.isFrozen(commands));
});
