// Local-storage keys of capture and routing.
export const KEY_REAL_DEFAULT_OUTPUT = "kq_real_default_output";
export const KEY_INPUT_DEVICE = "kq_input_device";
export const KEY_OUTPUT_DEVICE = "kq_output_device";
export const KEY_ROUTING_DISABLED = "kq_routing_disabled";
export const KEY_DRIVERLESS_SUPPORTED = "kq_driverless_supported";
export const KEY_VOLUME = "kq_volume";
export const KEY_AUDIO_SETUP_DONE = "kq_audio_setup_done";
export const DEFAULT_VOLUME = 80;
