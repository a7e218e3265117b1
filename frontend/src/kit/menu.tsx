// The main window's menu bar. A label's "&" marks its access key: the letter
// after it is underlined, and pressing it while the menu is open chooses the
// item. Arrow keys move through the items and between the menus, Escape
// closes the menu and gives the focus back to its title.
import { useEffect, useRef, useState } from "preact/hooks";

export type MenuItem = { id: string; label: string; run: () => void };
// `badge`: a short count drawn as a dot beside the title, read with it;
// `onOpen`: told each time the menu opens (items it learns of come after).
export type Menu = {
  id: string;
  label: string;
  items: MenuItem[];
  badge?: string;
  badgeLabel?: string;
  onOpen?: () => void;
};

// The label without its "&" and the access key it marks (lower case).
export function accessKey(label: string): { text: string; key: string | null; at: number } {
  const at = label.search(/&[^&]/);
  if (at < 0) return { text: label.replace(/&&/g, "&"), key: null, at: -1 };
  const text = label.slice(0, at) + label.slice(at + 1);
  return { text, key: text[at].toLowerCase(), at };
}

function Label({ label }: { label: string }) {
  const { text, at } = accessKey(label);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <span class="access-key">{text[at]}</span>
      {text.slice(at + 1)}
    </>
  );
}

export function MenuBar({ menus, label }: { menus: Menu[]; label?: string }) {
  const [open, setOpen] = useState<string | null>(null);
  const bar = useRef<HTMLDivElement>(null);

  // A click anywhere else closes the open menu.
  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      if (!bar.current?.contains(e.target as Node)) setOpen(null);
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [open]);

  // The first item of a menu that opens takes the focus.
  useEffect(() => {
    if (!open) return;
    menus.find((menu) => menu.id === open)?.onOpen?.();
    bar.current?.querySelector<HTMLElement>(`[data-menu="${open}"] .menu-popup [role=menuitem]`)?.focus();
  }, [open]);

  const title = (id: string) => bar.current?.querySelector<HTMLElement>(`[data-menu="${id}"] > button`);
  const close = (id: string) => {
    setOpen(null);
    title(id)?.focus();
  };
  const choose = (menu: Menu, item: MenuItem) => {
    close(menu.id);
    item.run();
  };

  const onMenuKey = (menu: Menu, index: number, e: KeyboardEvent) => {
    const items = [
      ...(bar.current?.querySelectorAll<HTMLElement>(`[data-menu="${menu.id}"] .menu-popup [role=menuitem]`) ?? []),
    ];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const key = e.key;
    if (key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(menu.id);
    } else if (key === "ArrowDown" || key === "ArrowUp") {
      e.preventDefault();
      const step = key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (key === "Home" || key === "End") {
      e.preventDefault();
      items[key === "Home" ? 0 : items.length - 1]?.focus();
    } else if (key === "ArrowLeft" || key === "ArrowRight") {
      e.preventDefault();
      const next = menus[(index + (key === "ArrowRight" ? 1 : -1) + menus.length) % menus.length];
      setOpen(next.id);
    } else if (key === "Tab") {
      setOpen(null);
    } else if (key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const item = menu.items.find((i) => accessKey(i.label).key === key.toLowerCase());
      if (item) {
        e.preventDefault();
        choose(menu, item);
      }
    }
  };

  return (
    <div class="menubar" role="menubar" aria-label={label} ref={bar}>
      {menus.map((menu, index) => (
        <div
          class="menu"
          data-menu={menu.id}
          key={menu.id}
          onKeyDown={(e) => open === menu.id && onMenuKey(menu, index, e)}
        >
          <button
            type="button"
            class="menu-title"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === menu.id}
            onClick={() => setOpen(open === menu.id ? null : menu.id)}
            onKeyDown={(e) => {
              if (open !== menu.id && (e.key === "ArrowDown" || e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                setOpen(menu.id);
              }
            }}
            onPointerEnter={() => open && open !== menu.id && setOpen(menu.id)}
          >
            <Label label={menu.label} />
            {menu.badge && (
              <span class="menu-badge" aria-label={menu.badgeLabel}>
                {menu.badge}
              </span>
            )}
          </button>
          {open === menu.id && (
            <div class="menu-popup" role="menu" aria-label={accessKey(menu.label).text}>
              {menu.items.map((item) => (
                <button
                  type="button"
                  key={item.id}
                  role="menuitem"
                  data-item={item.id}
                  tabIndex={-1}
                  onClick={() => choose(menu, item)}
                >
                  <Label label={item.label} />
                </button>
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
