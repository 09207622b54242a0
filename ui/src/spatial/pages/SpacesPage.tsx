import { useEffect, useState } from "react";
import { type ContentKindRoom, forgetContentRoomEnv, readContentRooms, setContentRoom } from "../../options/content_rooms";
import { onWindowEvent } from "../../store/events";
import { builtInEnvironments } from "../environment_table";
import {
  type CustomRoomRecord,
  ROOMS_CHANGED_EVENT,
  ROOM_APPLIED_EVENT,
  applyRoom,
  deleteCustomRoom,
  getActiveEnvId,
  loadCustomRooms,
  saveCustomRoom,
} from "../environments";
import type { VirtualRoom } from "../types";
import { CustomRoomDialog } from "./CustomRoomDialog";
import { PhoneboothCard, entryDelay } from "./PhoneboothCard";
import "../spatial.css";

interface Card {
  id: string;
  name: string;
  category: string;
  room: VirtualRoom;
  custom: CustomRoomRecord | null;
}

const WHAT: Record<ContentKindRoom, string> = { video: "a video or talk", music: "music" };

export function sizeLine(room: VirtualRoom): string {
  return `${room.width}×${room.length}×${room.height}m · ${room.absorption.walls} walls`;
}

export function SpacesPage() {
  const [activeId, setActiveId] = useState(getActiveEnvId);
  const [custom, setCustom] = useState(loadCustomRooms);
  const [content, setContent] = useState(readContentRooms);
  const [editor, setEditor] = useState<{ editing: CustomRoomRecord | null } | null>(null);
  useEffect(() => onWindowEvent(ROOM_APPLIED_EVENT, () => setActiveId(getActiveEnvId())), []);
  useEffect(() => onWindowEvent(ROOMS_CHANGED_EVENT, () => setCustom(loadCustomRooms())), []);

  const cards: Card[] = [
    ...custom.map((r) => ({ id: r.id, name: r.name, category: "work", room: r.room, custom: r })),
    ...builtInEnvironments.map((e) => ({ id: e.id, name: e.name, category: e.category, room: e.room, custom: null })),
  ];

  const apply = async (card: { id: string; name: string; room: VirtualRoom }, walls?: string) => {
    if (await applyRoom(card, walls)) setActiveId(card.id);
  };
  const useFor = (kind: ContentKindRoom, id: string) => {
    setContentRoom(kind, readContentRooms()[kind] === id ? null : id);
    setContent(readContentRooms());
  };
  const remove = (id: string) => {
    deleteCustomRoom(id);
    forgetContentRoomEnv(id);
    setCustom(loadCustomRooms());
    setContent(readContentRooms());
    if (id === activeId) setActiveId(null);
  };
  const save = (name: string, room: VirtualRoom, walls: string) => {
    const record = saveCustomRoom(name, room, editor?.editing?.id);
    setCustom(loadCustomRooms());
    setEditor(null);
    void apply(record, walls);
  };

  return (
    <div className="spaces">
      <span className="eyebrow">Environments</span>
      <h1>Acoustic spaces</h1>
      <div className="env-grid">
        {cards.map((card, i) => (
          <div key={card.id} className="env-slot" style={entryDelay(i)}>
            <button type="button" className="env-card" aria-pressed={card.id === activeId} onClick={() => void apply(card)}>
              <span className="env-art" data-art={card.custom ? "custom" : card.id} data-category={card.category} aria-hidden="true" />
              <strong className="env-name-text">{card.name}</strong>
              <span className="help">{sizeLine(card.room)}</span>
              {card.id === activeId ? <span className="lamp">Active</span> : null}
            </button>
            {card.custom ? (
              <div className="env-edit">
                <button type="button" onClick={() => setEditor({ editing: card.custom })}>
                  Edit room
                </button>
                <button type="button" onClick={() => remove(card.id)}>
                  Delete room
                </button>
              </div>
            ) : null}
            <div className="use-for">
              <span>Use for</span>
              {(["video", "music"] as const).map((kind) => {
                const pressed = content[kind] === card.id;
                const label = kind === "video" ? "Videos" : "Music";
                return (
                  <button
                    key={kind}
                    type="button"
                    aria-pressed={pressed}
                    title={pressed ? `Stop moving here for ${WHAT[kind]}` : `Move here when ${WHAT[kind]} plays`}
                    onClick={() => useFor(kind, card.id)}
                  >
                    {label}
                  </button>
                );
              })}
            </div>
          </div>
        ))}
        <PhoneboothCard index={cards.length} />
        <button type="button" className="env-card env-create" onClick={() => setEditor({ editing: null })}>
          Create custom room
        </button>
      </div>
      {editor ? <CustomRoomDialog editing={editor.editing} onSave={save} onClose={() => setEditor(null)} /> : null}
    </div>
  );
}
