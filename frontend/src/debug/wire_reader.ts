// Reads the streamed events of a model answer into blocks keyed by kind
// (text, thinking, tool input), for each of the three wire formats.

export type Block = { kind: "text" | "thinking" | "tool_input"; name?: string; text: string };

function parse(data: string): any {
  try {
    return JSON.parse(data);
  } catch {
    return null;
  }
}

function append(blocks: Map<string, Block>, key: string, kind: Block["kind"], text: unknown, name?: string) {
  if (typeof text !== "string" || text === "") {
    if (name !== undefined && !blocks.has(key)) blocks.set(key, { kind, name, text: "" });
    return;
  }
  const block = blocks.get(key) ?? { kind, name, text: "" };
  block.text += text;
  if (name !== undefined) block.name = name;
  blocks.set(key, block);
}

export function readStreamedEvent(wire: string, event: string, data: string, blocks: Map<string, Block>): void {
  const d = parse(data);
  if (!d || typeof d !== "object") return;
  if (wire === "anthropic") {
    const i = d.index ?? 0;
    if (d.type === "content_block_start" || event === "content_block_start") {
      const cb = d.content_block ?? {};
      if (cb.type === "tool_use") append(blocks, `tool_input:${i}`, "tool_input", "", cb.name ?? "");
      else if (cb.type === "thinking") append(blocks, `thinking:${i}`, "thinking", cb.thinking);
      else if (cb.type === "text") append(blocks, `text:${i}`, "text", cb.text);
    } else if (d.type === "content_block_delta" || event === "content_block_delta") {
      const delta = d.delta ?? {};
      if (delta.type === "text_delta") append(blocks, `text:${i}`, "text", delta.text);
      else if (delta.type === "thinking_delta") append(blocks, `thinking:${i}`, "thinking", delta.thinking);
      else if (delta.type === "input_json_delta") append(blocks, `tool_input:${i}`, "tool_input", delta.partial_json);
    }
    return;
  }
  if (wire === "responses") {
    const type = String(d.type ?? event);
    const i = d.output_index ?? 0;
    if (type === "response.output_text.delta") append(blocks, `text:${i}`, "text", d.delta);
    else if (type === "response.reasoning_summary_text.delta" || type === "response.reasoning_text.delta")
      append(blocks, `thinking:${i}`, "thinking", d.delta);
    else if (type === "response.function_call_arguments.delta")
      append(blocks, `tool_input:${i}`, "tool_input", d.delta);
    else if (type === "response.output_item.added" && d.item?.type === "function_call")
      append(blocks, `tool_input:${i}`, "tool_input", "", d.item.name ?? "");
    return;
  }
  // Chat completions ("openai").
  for (const choice of Array.isArray(d.choices) ? d.choices : []) {
    const delta = choice?.delta ?? {};
    append(blocks, "text:0", "text", delta.content);
    append(blocks, "thinking:0", "thinking", delta.reasoning_content ?? delta.reasoning);
    for (const call of Array.isArray(delta.tool_calls) ? delta.tool_calls : []) {
      const key = `tool_input:${call.index ?? 0}`;
      append(blocks, key, "tool_input", call.function?.arguments, call.function?.name);
    }
  }
}
