import { useCallback, useEffect, useState } from "react";
import { writeText } from "../store/local";
import { feedsCapture, isLoopbackInput, isVirtualDevice } from "./devices";
import { engineClient } from "./engine_client";
import { KEY_AUDIO_SETUP_DONE, KEY_INPUT_DEVICE, KEY_OUTPUT_DEVICE } from "./keys";
import { activateRouting } from "./routing";

// Routing through the cable by hand, for machines without per-application
// capture: pick the capture side and the real output, then connect.

async function listOr(list: () => Promise<string[]>): Promise<string[]> {
  try {
    const names = await list();
    return Array.isArray(names) ? names : [];
  } catch {
    return [];
  }
}

async function quietly(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch {
    /* the dialog goes on to its last step whatever the engine said */
  }
}

export async function connectAudio(input: string, output: string): Promise<void> {
  const routed = await activateRouting();
  if (routed.ok) {
    if (output) {
      await quietly(() => engineClient.setOutputDevice(output));
      writeText(KEY_OUTPUT_DEVICE, output);
    }
    return;
  }
  if (input) {
    await quietly(() => engineClient.setInputDevice(input));
    writeText(KEY_INPUT_DEVICE, input);
  }
  if (output) {
    await quietly(() => engineClient.setOutputDevice(output));
    writeText(KEY_OUTPUT_DEVICE, output);
  }
  await quietly(() => engineClient.startPassthrough());
}

export function AudioSetupDialog({ onClose }: { onClose: () => void }) {
  const [inputs, setInputs] = useState<string[]>([]);
  const [outputs, setOutputs] = useState<string[]>([]);
  const [input, setInput] = useState("");
  const [output, setOutput] = useState("");
  const [step, setStep] = useState<"choose" | "connecting" | "done">("choose");

  const scan = useCallback(async () => {
    const [ins, outs] = await Promise.all([
      listOr(engineClient.listInputDevices),
      listOr(engineClient.listOutputDevices),
    ]);
    setInputs(ins);
    setOutputs(outs);
    const chosenInput = ins.find((name) => isLoopbackInput(name)) ?? ins[0] ?? "";
    const playable = outs.filter((name) => !isLoopbackInput(name));
    setInput(chosenInput);
    setOutput(playable.find((name) => !feedsCapture(chosenInput, name)) ?? playable[0] ?? outs[0] ?? "");
  }, []);

  const feedback = feedsCapture(input, output);
  const cable = inputs.find((name) => isVirtualDevice(name) && !feedsCapture(name, output));

  useEffect(() => {
    void scan();
  }, [scan]);

  const connect = async () => {
    setStep("connecting");
    await connectAudio(input, output);
    setStep("done");
  };

  const finish = () => {
    writeText(KEY_AUDIO_SETUP_DONE, "true");
    onClose();
  };

  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="audio-setup-title">
        <h2 id="audio-setup-title">Audio setup</h2>
        {step === "done" ? (
          <>
            <p>Ondara now hears what your applications play.</p>
            <button type="button" onClick={finish}>
              Done
            </button>
          </>
        ) : (
          <>
            <label>
              <span>Listen to</span>
              <select value={input} onChange={(e) => setInput(e.currentTarget.value)}>
                {inputs.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Play on</span>
              <select value={output} onChange={(e) => setOutput(e.currentTarget.value)}>
                {outputs.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            {feedback && (
              <p role="alert">
                {`"${input}" records what "${output}" plays, so Ondara would hear its own sound and play it again, louder each time. `}
                {cable
                  ? `Listen to "${cable}" instead: applications play into it and Ondara plays on "${output}".`
                  : `Add the virtual cable "Ondara Audio", let applications play into it and listen to it here.`}
              </p>
            )}
            <div className="dialog-buttons">
              <button type="button" onClick={() => void scan()} disabled={step === "connecting"}>
                Rescan
              </button>
              <button type="button" onClick={() => void connect()} disabled={step === "connecting" || feedback}>
                Connect
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
