// JSON from strangers, parsed only once its nesting is known to be shallow.
// Engines parse deep nesting happily but serialise it recursively, so a value
// nested a hundred thousand levels deep parses and then breaks whatever keeps
// it; refusing it before parsing keeps every later step safe.

// The text's deepest nesting of arrays and objects, counting stops once it passes limit.
function nestingExceeds(text: string, limit: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (inString) {
      if (code === 0x5c) i++; // backslash: the next character is escaped
      else if (code === 0x22) inString = false;
    } else if (code === 0x22) {
      inString = true;
    } else if (code === 0x5b || code === 0x7b) {
      if (++depth > limit) return true;
    } else if (code === 0x5d || code === 0x7d) {
      depth--;
    }
  }
  return false;
}

// Undefined for a text that is not JSON or nests arrays and objects deeper than maxDepth.
export function parseShallowJson(text: string, maxDepth: number): unknown {
  if (nestingExceeds(text, maxDepth)) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
