// Runs some parts of the palette script under node, without a page: the parts named, in their
// served order, as classic scripts of one fresh context, so that each sees the top-level
// names of the parts before it as it does in the joined script.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import { partNames, UI_DIR } from "./server.mjs";

const FOLDER = join(UI_DIR, "palette");

export function loadPaletteParts(wanted) {
  const names = partNames(FOLDER);
  for (const name of wanted) if (!names.includes(name)) throw new Error(`no palette part ${name}`);
  const context = vm.createContext({});
  for (const name of names.filter((n) => wanted.includes(n))) {
    const file = join(FOLDER, name);
    vm.runInContext(readFileSync(file, "utf8"), context, { filename: file });
  }
  return {
    // Any top-level name of the loaded parts, or an expression over them.
    get: (expr) => vm.runInContext(expr, context),
    // Assigns a top-level variable of the parts, such as the page state.
    set: (name, value) => {
      context.__value = value;
      vm.runInContext(`${name} = __value; delete globalThis.__value;`, context);
    },
  };
}

// A value made in the parts' context, rebuilt in this one: deep equality also compares
// prototypes, and each context has its own Object, Array and Set.
export const local = (value) => structuredClone(value);
