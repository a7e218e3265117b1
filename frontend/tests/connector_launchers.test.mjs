// The review's warning about launchers that fetch code at each start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const built = await build({
  entryPoints: ["frontend/src/cards/connectors/connector_launchers.ts"],
  bundle: true,
  format: "esm",
  write: false,
});
const { unpinnedLauncher } = await import("data:text/javascript," + encodeURIComponent(built.outputFiles[0].text));

test("a launcher without a pinned package version is named, anything else is not", () => {
  const cases = [
    ["npx -y @modelcontextprotocol/server-everything", "npx"],
    ["npx -y @modelcontextprotocol/server-everything@2025.1.14", null],
    ["npx -y db-mcp@latest --db={{database}}", "npx"],
    ["/usr/bin/npx db-mcp@1.2.0", null],
    ["uvx mcp-server-time", "uvx"],
    ["uvx mcp-server-time==0.6.2", null],
    ["uvx --from mcp-server-git==1.0 mcp-server-git", null],
    ["uvx --from mcp-server-git mcp-server-git", "uvx"],
    ["pipx run mcp-tool", "pipx"],
    ["pipx run --spec mcp-tool==2.1 mcp-tool", null],
    ["bunx some-server@^1.0", "bunx"],
    ["bunx", "bunx"],
    ["node /opt/server/index.js stdio", null],
    ["npxy thing", null],
  ];
  for (const [command, expected] of cases) assert.equal(unpinnedLauncher(command), expected, command);
});
