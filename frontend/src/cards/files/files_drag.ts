// Moving stored files and folders by dragging inside the file explorer: the
// rows say what they carry, and folders and crumbs take them. Files dragged
// in from the computer pass on to the card's own drop.
import { useState } from "preact/hooks";

const DRAG_TYPE = "application/x-doskel-items";

export type Items = { files: number[]; folders: number[] };

export function useFileDrag(move: (items: Items, target: number | null) => unknown) {
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragStart = (items: Items) => (e: DragEvent) => {
    e.dataTransfer?.setData(DRAG_TYPE, JSON.stringify(items));
    if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
  };
  const dropOn = (target: number | null, key: string) => ({
    "data-drop": key,
    "data-over": dropTarget === key || undefined,
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      setDropTarget(key);
    },
    onDragLeave: () => setDropTarget(null),
    onDrop: (e: DragEvent) => {
      setDropTarget(null);
      // Files from the computer pass on to the card's own drop.
      const text = e.dataTransfer?.getData(DRAG_TYPE);
      if (!text) return;
      e.preventDefault();
      const items = JSON.parse(text) as Items;
      void move(items, target);
    },
  });
  return { dragStart, dropOn };
}

export type FileDrag = ReturnType<typeof useFileDrag>;
