// Between the pet page and the main page about a skill lesson. Once the pet page has
// the lesson it was sent on screen (and the native side took its acknowledgement), it
// tells the main page with {"correlationId", "petId"}, and the main page hands the
// desktop over to the pet.
export const SKILL_LESSON_SHOWN_EVENT = 'skills://lesson-shown';

export interface SkillLessonShown {
  readonly correlationId: string;
  readonly petId: string;
}

// From the native side to the main page, with {"correlationId"}: the lesson is over on
// the pet (declined, timed out or closed), so the main window no longer says the pet
// has it.
export const SKILL_LESSON_CLOSED_EVENT = 'skills://lesson-closed';
