// The LLM section of the settings dialog belongs to the assistant's module,
// which registers its view here; the dialog shows it under "LLM".
import type { ComponentType } from 'react';

let llmSection: ComponentType | null = null;

export function registerLlmSettingsSection(section: ComponentType): void {
  llmSection = section;
}

export function llmSettingsSection(): ComponentType | null {
  return llmSection;
}
