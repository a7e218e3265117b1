// The OpenUI bundle served as "_openui.js": the schema library that OpenUI
// programs are checked with, for the page to use. The renderer of OpenUI
// programs joins it here when agent turns produce them.
import * as z from "zod";

(globalThis as unknown as { zod?: unknown }).zod = z;
