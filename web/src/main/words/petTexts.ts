import { inLocale, type PageLocale } from '../../common/locale';

// The words of the pet list, the pet profiles and the account's deletion, in each
// released language.
export interface PetTexts {
  readonly servicePetsOffline: string;
  readonly signInForPets: string;
  readonly refreshing: string;
  readonly refresh: string;
  readonly refreshFailed: (reason: string) => string;
  readonly speciesNames: Readonly<Record<'cat' | 'dog' | 'other', string>>;
  readonly movingIn: (name: string) => string;
  readonly profile: string;
  // The names a screen reader reads for the controls each pet and file repeats; each
  // begins with the label it shows.
  readonly chooseOf: (pet: string) => string;
  readonly profileOf: (pet: string) => string;
  readonly openFileOf: (file: string) => string;
  readonly removePhotoOf: (file: string) => string;
  readonly cancelDeletion: string;
  readonly back: string;
  readonly profileHeading: (name: string) => string;
  readonly name: string;
  readonly speciesField: string;
  readonly renameNeedsService: string;
  readonly sex: string;
  readonly sexes: Readonly<Record<'boy' | 'girl' | 'unknown', string>>;
  readonly breed: string;
  readonly temperament: string;
  readonly temperaments: Readonly<Record<'lazy' | 'balanced' | 'active', string>>;
  readonly ageGroup: string;
  readonly ageGroups: Readonly<Record<'kitten' | 'adult' | 'senior', string>>;
  readonly birthday: string;
  readonly mealTimes: string;
  readonly sleepFrom: string;
  readonly sleepUntil: string;
  readonly playPreference: string;
  readonly attentionSeeking: string;
  readonly save: string;
  readonly saved: string;
  readonly invalid: Readonly<Record<'name' | 'birthday' | 'mealTimes' | 'sleepWindow' | 'weights', string>>;
  readonly photosHeading: string;
  readonly photoCount: (count: number, max: number) => string;
  readonly addPhotos: string;
  readonly photoDialogTitle: string;
  readonly photoLimit: (max: number) => string;
  readonly photosAdded: (count: number) => string;
  readonly openFile: string;
  readonly removePhoto: string;
  readonly mediaHeading: string;
  readonly noMedia: string;
  readonly downloading: (count: number) => string;
  readonly downloadFailed: (reason: string) => string;
  readonly deleteAccount: string;
  readonly confirmDeleteAccount: string;
  readonly cancel: string;
  readonly deleteAccountFailed: (reason: string) => string;
}

const EN: PetTexts = {
  servicePetsOffline: 'This build has no Pembly Nook service, so the pets of your account cannot be refreshed. The pets saved on this computer are shown.',
  signInForPets: 'Sign in to see the pets of your account.',
  refreshing: 'Refreshing your pets…',
  refresh: 'Refresh',
  refreshFailed: (reason) => `Your pets could not be refreshed. ${reason} The pets saved on this computer are shown.`,
  speciesNames: { cat: 'Cat', dog: 'Dog', other: 'Other' },
  movingIn: (name) => `${name} is moving in…`,
  profile: 'Profile',
  chooseOf: (pet) => `Choose ${pet}`,
  profileOf: (pet) => `Profile of ${pet}`,
  openFileOf: (file) => `Open ${file}`,
  removePhotoOf: (file) => `Remove ${file}`,
  cancelDeletion: 'Cancel deleting the account',
  back: 'Back to your pets',
  profileHeading: (name) => `${name}'s profile`,
  name: 'Name',
  speciesField: 'Species',
  renameNeedsService: 'The name and species are kept by the service, which this build cannot reach.',
  sex: 'Sex',
  sexes: { boy: 'Boy', girl: 'Girl', unknown: 'Not sure' },
  breed: 'Breed',
  temperament: 'Temperament',
  temperaments: { lazy: 'Relaxed', balanced: 'Balanced', active: 'Active' },
  ageGroup: 'Age',
  ageGroups: { kitten: 'Young', adult: 'Adult', senior: 'Senior' },
  birthday: 'Birthday',
  mealTimes: 'Meal times (e.g. 08:30, 18:30)',
  sleepFrom: 'Sleeps from',
  sleepUntil: 'Sleeps until',
  playPreference: 'Playfulness',
  attentionSeeking: 'Attention seeking',
  save: 'Save profile',
  saved: 'The profile is saved.',
  invalid: {
    name: 'The name needs 1 to 40 characters.',
    birthday: 'The birthday must be a date such as 2021-04-30, not in the future.',
    mealTimes: 'Meal times must be one to six times of day such as 08:30, separated by commas.',
    sleepWindow: 'The sleep times must be times of day such as 23:30.',
    weights: 'Playfulness and attention seeking go from 0 to 1.',
  },
  photosHeading: 'Photos',
  photoCount: (count, max) => `${count} of ${max} photos`,
  addPhotos: 'Add photos…',
  photoDialogTitle: 'Choose photos of your pet',
  photoLimit: (max) => `A pet can have at most ${max} photos. Remove one to add another.`,
  photosAdded: (count) => (count === 1 ? 'Added 1 photo.' : `Added ${count} photos.`),
  openFile: 'Open',
  removePhoto: 'Remove',
  mediaHeading: 'Images and videos',
  noMedia: 'No images or videos on this computer yet.',
  downloading: (count) => `Downloading ${count} file${count === 1 ? '' : 's'}…`,
  downloadFailed: (reason) => `A download failed. ${reason}`,
  deleteAccount: 'Delete account…',
  confirmDeleteAccount: 'Delete your account and everything this computer keeps for it? This cannot be undone.',
  cancel: 'Cancel',
  deleteAccountFailed: (reason) => `The account could not be deleted. ${reason}`,
};

const JA: PetTexts = {
  servicePetsOffline: 'このビルドには Pembly Nook のサービスがないため、アカウントのペットを更新できません。このコンピューターに保存されたペットを表示しています。',
  signInForPets: 'アカウントのペットを見るにはサインインしてください。',
  refreshing: 'ペットを更新しています…',
  refresh: '更新',
  refreshFailed: (reason) => `ペットを更新できませんでした。${reason}このコンピューターに保存されたペットを表示しています。`,
  speciesNames: { cat: '猫', dog: '犬', other: 'その他' },
  movingIn: (name) => `${name}が引っ越してきています…`,
  profile: 'プロフィール',
  chooseOf: (pet) => `選ぶ: ${pet}`,
  profileOf: (pet) => `プロフィール: ${pet}`,
  openFileOf: (file) => `開く: ${file}`,
  removePhotoOf: (file) => `削除: ${file}`,
  cancelDeletion: 'キャンセル: アカウントの削除',
  back: 'ペット一覧に戻る',
  profileHeading: (name) => `${name}のプロフィール`,
  name: '名前',
  speciesField: '種類',
  renameNeedsService: '名前と種類はサービスに保存されますが、このビルドからは接続できません。',
  sex: '性別',
  sexes: { boy: '男の子', girl: '女の子', unknown: 'わからない' },
  breed: '品種',
  temperament: '性格',
  temperaments: { lazy: 'のんびり', balanced: 'ふつう', active: '活発' },
  ageGroup: '年齢',
  ageGroups: { kitten: '子ども', adult: '大人', senior: 'シニア' },
  birthday: '誕生日',
  mealTimes: '食事の時間（例: 08:30, 18:30）',
  sleepFrom: '寝る時間',
  sleepUntil: '起きる時間',
  playPreference: '遊び好き',
  attentionSeeking: '甘えん坊',
  save: 'プロフィールを保存',
  saved: 'プロフィールを保存しました。',
  invalid: {
    name: '名前は1〜40文字で入力してください。',
    birthday: '誕生日は 2021-04-30 のような日付で、未来の日付にはできません。',
    mealTimes: '食事の時間は 08:30 のような時刻を1〜6個、カンマで区切って入力してください。',
    sleepWindow: '睡眠の時間は 23:30 のような時刻で入力してください。',
    weights: '遊び好きと甘えん坊は 0 から 1 の間です。',
  },
  photosHeading: '写真',
  photoCount: (count, max) => `写真 ${count} / ${max} 枚`,
  addPhotos: '写真を追加…',
  photoDialogTitle: 'ペットの写真を選んでください',
  photoLimit: (max) => `写真は1匹につき最大 ${max} 枚です。追加するには1枚削除してください。`,
  photosAdded: (count) => `写真を ${count} 枚追加しました。`,
  openFile: '開く',
  removePhoto: '削除',
  mediaHeading: '画像と動画',
  noMedia: 'このコンピューターにはまだ画像や動画がありません。',
  downloading: (count) => `${count} 個のファイルをダウンロードしています…`,
  downloadFailed: (reason) => `ダウンロードに失敗しました。${reason}`,
  deleteAccount: 'アカウントを削除…',
  confirmDeleteAccount: 'アカウントと、このコンピューターに保存されたそのデータをすべて削除しますか？元に戻すことはできません。',
  cancel: 'キャンセル',
  deleteAccountFailed: (reason) => `アカウントを削除できませんでした。${reason}`,
};

const KO: PetTexts = {
  servicePetsOffline: '이 빌드에는 Pembly Nook 서비스가 없어 계정의 펫을 새로 고칠 수 없어요. 이 컴퓨터에 저장된 펫을 보여 줘요.',
  signInForPets: '계정의 펫을 보려면 로그인하세요.',
  refreshing: '펫을 새로 고치는 중…',
  refresh: '새로 고침',
  refreshFailed: (reason) => `펫을 새로 고치지 못했어요. ${reason} 이 컴퓨터에 저장된 펫을 보여 줘요.`,
  speciesNames: { cat: '고양이', dog: '개', other: '기타' },
  movingIn: (name) => `${name}이(가) 이사 오는 중…`,
  profile: '프로필',
  chooseOf: (pet) => `선택: ${pet}`,
  profileOf: (pet) => `프로필: ${pet}`,
  openFileOf: (file) => `열기: ${file}`,
  removePhotoOf: (file) => `삭제: ${file}`,
  cancelDeletion: '취소: 계정 삭제',
  back: '펫 목록으로',
  profileHeading: (name) => `${name}의 프로필`,
  name: '이름',
  speciesField: '종류',
  renameNeedsService: '이름과 종류는 서비스에 저장되지만 이 빌드에서는 연결할 수 없어요.',
  sex: '성별',
  sexes: { boy: '남아', girl: '여아', unknown: '모름' },
  breed: '품종',
  temperament: '성격',
  temperaments: { lazy: '느긋함', balanced: '보통', active: '활발함' },
  ageGroup: '나이',
  ageGroups: { kitten: '어림', adult: '성체', senior: '노령' },
  birthday: '생일',
  mealTimes: '식사 시간 (예: 08:30, 18:30)',
  sleepFrom: '잠드는 시간',
  sleepUntil: '일어나는 시간',
  playPreference: '놀이 좋아함',
  attentionSeeking: '관심 받기 좋아함',
  save: '프로필 저장',
  saved: '프로필을 저장했어요.',
  invalid: {
    name: '이름은 1~40자여야 해요.',
    birthday: '생일은 2021-04-30 같은 날짜여야 하며 미래일 수 없어요.',
    mealTimes: '식사 시간은 08:30 같은 시각을 1~6개, 쉼표로 구분해 입력하세요.',
    sleepWindow: '수면 시간은 23:30 같은 시각이어야 해요.',
    weights: '놀이 좋아함과 관심 받기 좋아함은 0에서 1 사이예요.',
  },
  photosHeading: '사진',
  photoCount: (count, max) => `사진 ${count}/${max}장`,
  addPhotos: '사진 추가…',
  photoDialogTitle: '펫 사진을 선택하세요',
  photoLimit: (max) => `펫 한 마리에 사진은 최대 ${max}장이에요. 더 추가하려면 한 장을 지우세요.`,
  photosAdded: (count) => `사진 ${count}장을 추가했어요.`,
  openFile: '열기',
  removePhoto: '삭제',
  mediaHeading: '이미지와 동영상',
  noMedia: '이 컴퓨터에는 아직 이미지나 동영상이 없어요.',
  downloading: (count) => `파일 ${count}개를 다운로드하는 중…`,
  downloadFailed: (reason) => `다운로드하지 못했어요. ${reason}`,
  deleteAccount: '계정 삭제…',
  confirmDeleteAccount: '계정과 이 컴퓨터에 저장된 그 데이터를 모두 삭제할까요? 되돌릴 수 없어요.',
  cancel: '취소',
  deleteAccountFailed: (reason) => `계정을 삭제하지 못했어요. ${reason}`,
};

export function petTexts(locale: PageLocale): PetTexts {
  return inLocale(locale, { en: EN, ja: JA, ko: KO });
}
